#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"

namespace DuzezorEduzu {

// One vocabulary term. minSimilarity is clamped to [0, 1] (NaN becomes 0) and textLowercased is
// computed whenever a term is made; weight is kept as given.
class CustomVocabularyTerm {
public:
    explicit CustomVocabularyTerm(std::string text, std::optional<float> weight = std::nullopt,
                                  std::optional<std::vector<std::string>> aliases = std::nullopt,
                                  std::optional<std::vector<int>> tokenIds = std::nullopt,
                                  std::optional<std::vector<int>> ctcTokenIds = std::nullopt,
                                  std::optional<float> minSimilarity = std::nullopt);

    const std::string &text() const { return text_; }
    const std::optional<float> &weight() const { return weight_; }
    const std::optional<std::vector<std::string>> &aliases() const { return aliases_; }
    const std::optional<std::vector<int>> &tokenIds() const { return tokenIds_; }
    const std::optional<std::vector<int>> &ctcTokenIds() const { return ctcTokenIds_; }
    const std::optional<float> &minSimilarity() const { return minSimilarity_; }
    const std::string &textLowercased() const { return textLowercased_; }

    // Decoding fails with nlohmann's error for a missing text or a value of the wrong type.
    static CustomVocabularyTerm fromJson(const nlohmann::json &json);
    nlohmann::ordered_json toJson() const;

private:
    std::string text_;
    std::optional<float> weight_;
    std::optional<std::vector<std::string>> aliases_;
    std::optional<std::vector<int>> tokenIds_;
    std::optional<std::vector<int>> ctcTokenIds_;
    std::optional<float> minSimilarity_;
    std::string textLowercased_;
};

// The decoded JSON vocabulary document; unknown keys are ignored, absent or null keys stay absent.
struct CustomVocabularyConfig {
    std::optional<float> alpha;
    std::vector<CustomVocabularyTerm> terms;
    std::optional<float> minCtcScore;
    std::optional<float> minSimilarity;
    std::optional<float> minCombinedConfidence;
    std::optional<int> minTermLength;

    static CustomVocabularyConfig fromJson(const nlohmann::json &json);
    nlohmann::ordered_json toJson() const;
};

// A vocabulary with its global matching thresholds, and the loaders of the two file formats.
class CustomVocabularyContext {
public:
    // A file that cannot be read or decoded: the reader's message, prefixed with the file's path.
    class LoadError : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct SanitizedTerm {
        std::string sanitized;
        std::vector<std::string> warnings;
    };

    CustomVocabularyContext(std::vector<CustomVocabularyTerm> terms, float alpha, float minCtcScore,
                            float minSimilarity, float minCombinedConfidence, int minTermLength);

    std::vector<CustomVocabularyTerm> terms;
    float alpha;
    float minCtcScore;
    float minSimilarity;
    float minCombinedConfidence;
    int minTermLength;

    // A JSON vocabulary file; doubtful terms are logged, terms that clean to nothing are left out.
    static CustomVocabularyContext load(const std::filesystem::path &from);
    // One term per line, "term: alias, alias", "#" comments; logs nothing.
    static CustomVocabularyContext loadFromSimpleFormat(const std::filesystem::path &from);
    // JSON when the first non-blank byte (after a byte-order mark) is "{", else the simple format.
    static CustomVocabularyContext loadVocabularyFile(const std::filesystem::path &at);

    struct CtcVocabulary;
    // Downloads and loads the variant's CTC models into their default folder, reads the vocabulary file
    // and gives every term its CTC token ids (file token ids are dropped; terms without tokens too).
    static CtcVocabulary loadWithCtcTokens(const std::string &from, CtcModelVariant ctcVariant,
                                           const ModelHub::CallOptions &options);

private:
    static SanitizedTerm sanitizeVocabularyTerm(std::string_view text);
};

struct CustomVocabularyContext::CtcVocabulary {
    CustomVocabularyContext vocab;
    CtcModels models;
};

} // namespace DuzezorEduzu
