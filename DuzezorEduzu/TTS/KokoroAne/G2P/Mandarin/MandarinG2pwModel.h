#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPolyphoneCatalog.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace DuzezorEduzu {

// Settles polyphonic characters with the g2pW network: the sentence is encoded once, then the model
// scores every label for one target character per run, and the best of that character's candidates
// wins. One disambiguate call runs at a time.
class MandarinG2pwModel {
public:
    class InferenceError : public std::runtime_error {
    public:
        enum class Case { missingOutput, shapeMismatch, nonFiniteOutput };

        static InferenceError missingOutput(std::string name);
        static InferenceError shapeMismatch(std::string description);
        // `refusal` as the checked reader words it: "`logits` holds nan at index 3".
        static InferenceError nonFiniteOutput(std::string refusal);

        Case errorCase() const noexcept { return case_; }
        // The output's name, the description of the mismatch, or the refusal of a value.
        const std::string &detail() const noexcept { return detail_; }

    private:
        InferenceError(Case errorCase, std::string detail, const std::string &message);
        Case case_;
        std::string detail_;
    };

    // Throws std::invalid_argument when maxLength is below 2: no character would fit.
    MandarinG2pwModel(std::shared_ptr<const platform::coreml::MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog,
                      int maxLength = static_cast<int>(MandarinBertTokenizer::defaultMaxLength));

    // Each settled target index mapped to its label (Bopomofo with tone mark). Targets out of range,
    // cut off by the sequence length or not in the catalogue get no entry. Model errors pass through.
    std::map<int64_t, std::string> disambiguate(std::span<const std::string_view> chars,
                                                std::span<const int64_t> targets);

    const MandarinBertTokenizer &tokenizer() const { return tokenizer_; }
    const MandarinPolyphoneCatalog &catalog() const { return catalog_; }
    int maxLength() const { return maxLength_; }

    // The array's values in logical (row-major) order, whatever its strides and element type.
    static std::vector<float> flattenedScores(const platform::coreml::MLMultiArray &logits);

private:
    std::vector<float> scores(const MandarinBertTokenizer::Encoded &encoded, int32_t targetPosition) const;

    const std::shared_ptr<const platform::coreml::MLModel> model_;
    const MandarinBertTokenizer tokenizer_;
    const MandarinPolyphoneCatalog catalog_;
    const int maxLength_;
    std::mutex mutex_;
};

} // namespace DuzezorEduzu
