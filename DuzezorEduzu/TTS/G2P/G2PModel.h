#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/G2P/G2PModelSlot.h"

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
// run on the CPU. Its files lie in the Kokoro folder of the synthesis cache. The load runs once for
// all callers with no lock held, so a caller's stop ends its wait on another caller's load;
// predictions run one at a time.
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
    // The longest word the encoder is given when its files declare no shorter bound (characters; four
    // per symbol the decoder can write). A longer word is not run: phonemize returns absent and the
    // caller's rules read it.
    static constexpr int64_t maxWordCharacters = maxDecodedTokens * 4;

    // The one instance of the process, made on first use from any thread.
    static G2PModel &shared();

    G2PModel();
    ~G2PModel();
    G2PModel(const G2PModel &) = delete;
    G2PModel &operator=(const G2PModel &) = delete;

    // The word's phoneme symbols in order; absent when the model produced no known symbol, when the
    // word is longer than the encoder takes (maxWordCharacters, or less where the encoder declares a
    // shorter input), or when loading failed while "CI" is set. Fails with G2PModelError, the file system's and the JSON
    // parser's errors of the load, or the model runtime's errors.
    std::optional<std::vector<std::string>> phonemize(const std::string &word);

    // Loads now (when not loaded yet) and fails with the load's errors; a stop ends the wait for a
    // load with CancellationError.
    void ensureModelsAvailable(std::stop_token stop);
    // The same, and cached files that do not load (cut short, damaged) are set aside and brought once
    // more by `fetch` (CachedCopy); offline they stay as they are.
    void ensureModelsAvailable(const std::function<void()> &fetch, std::stop_token stop);

private:
    // What one load of a folder brings; never changed once loaded.
    struct Loaded {
        std::unordered_map<std::string, int32_t> graphemeToId;
        std::unordered_map<int32_t, std::string> idToPhoneme;
        int64_t bosTokenId = 1;
        int64_t eosTokenId = 2;
        int64_t unkTokenId = 3;
        std::shared_ptr<platform::coreml::MLModel> encoder;
        std::shared_ptr<platform::coreml::MLModel> decoder;
        std::filesystem::path folder;
        // Encoder positions a word may fill (its characters, bos and eos included).
        int64_t maxInputIds = maxWordCharacters + 2;
    };
    using LoadedPtr = std::shared_ptr<const Loaded>;

    LoadedPtr load(const std::filesystem::path &folder) const;
    static std::vector<int32_t> encoderInput(const Loaded &models, const std::string &word);

    std::mutex inferenceMutex_;
    AppLogger logger;
    // Last: its running load uses the logger.
    G2PModelSlot<Loaded> models_{[this](const std::filesystem::path &folder) { return load(folder); }};
};

} // namespace DuzezorEduzu
