#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// Turns one English word no lexicon holds into phoneme symbols with a small encoder-decoder network
// run on the CPU. Its files lie in the Kokoro folder of the synthesis cache. Calls run one at a time:
// each holds the object's mutex for its whole length, since nothing inside calls back into it.
class G2PModel {
public:
    class G2PModelError : public std::runtime_error {
    public:
        enum class Case {
            vocabLoadFailed,
            modelLoadFailed,
            encoderPredictionFailed,
            decoderPredictionFailed
        };

        static G2PModelError vocabLoadFailed(std::string detail);
        static G2PModelError modelLoadFailed(std::string detail);
        // `detail`: what failed (the runtime's refusal, or the output missing or unusable by name).
        static G2PModelError encoderPredictionFailed(std::string detail = {});
        static G2PModelError decoderPredictionFailed(std::string detail = {});

        Case errorCase() const noexcept { return case_; }
        const std::string &detail() const noexcept { return detail_; }
        std::string errorDescription() const { return what(); }

    private:
        G2PModelError(Case errorCase, std::string detail);
        Case case_;
        std::string detail_;
    };

    static constexpr int maxDecodedTokens = 64;

    // The one instance of the process, made on first use from any thread.
    static G2PModel &shared();

    G2PModel();
    ~G2PModel();
    G2PModel(const G2PModel &) = delete;
    G2PModel &operator=(const G2PModel &) = delete;

    // The word's phoneme symbols in order; absent when the model produced no known symbol, or when
    // loading failed while "CI" is set. Fails with G2PModelError, the file system's and the JSON
    // parser's errors of the load, or the model runtime's errors.
    std::optional<std::vector<std::string>> phonemize(const std::string &word);

    // Loads now (when not loaded yet) and fails with the load's errors.
    void ensureModelsAvailable();
    // The same, and cached files that do not load (cut short, damaged) are set aside and brought once
    // more by `fetch` (CachedCopy); offline they stay as they are.
    void ensureModelsAvailable(const std::function<void()> &fetch, std::stop_token stop = {});

private:
    void loadIfNeeded();
    std::vector<int32_t> encoderInput(const std::string &word) const;

    std::mutex mutex_;
    AppLogger logger;
    std::optional<std::unordered_map<std::string, int32_t>> graphemeToId;
    std::optional<std::unordered_map<int32_t, std::string>> idToPhoneme;
    int64_t bosTokenId = 1;
    int64_t eosTokenId = 2;
    int64_t unkTokenId = 3;
    std::shared_ptr<platform::coreml::MLModel> encoder;
    std::shared_ptr<platform::coreml::MLModel> decoder;
    std::filesystem::path loadedFolder;
};

} // namespace DuzezorEduzu
