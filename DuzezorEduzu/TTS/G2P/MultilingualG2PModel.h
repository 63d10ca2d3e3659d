#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/G2P/G2PModelSlot.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PError.h"
#include "DuzezorEduzu/TTS/G2P/MultilingualG2PLanguage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// Turns one word of nine languages into pronunciation characters with a byte-level encoder-decoder
// network run on the CPU: UTF-8 bytes behind a language tag in, UTF-8 bytes out, so no vocabulary
// file. As the English model: one load for all callers with no lock held, so a caller's stop ends its
// wait on another caller's load; predictions run one at a time.
class MultilingualG2PModel {
public:
    // The one instance of the process, made on first use from any thread.
    static MultilingualG2PModel &shared();

    MultilingualG2PModel();
    ~MultilingualG2PModel();
    MultilingualG2PModel(const MultilingualG2PModel &) = delete;
    MultilingualG2PModel &operator=(const MultilingualG2PModel &) = delete;

    // One string per user-perceived character of the pronunciation, blanks left out. Absent when
    // the output is not UTF-8 or empty, when the word is longer than the encoder takes (maxWordBytes,
    // or less where the encoder declares a shorter input, the language prefix counted), or when loading failed while "CI" is set. Fails with
    // MultilingualG2PError, the model runtime's errors or the cache root's error.
    std::optional<std::vector<std::string>> phonemize(const std::string &word,
                                                      MultilingualG2PLanguage language);

    // Loads now (when not loaded yet) and fails with the load's errors; a stop ends the wait for a
    // load with CancellationError.
    void ensureModelsAvailable(std::stop_token stop);
    // The same, and cached files that do not load (cut short, damaged) are set aside and brought once
    // more by `fetch` (CachedCopy); offline they stay as they are.
    void ensureModelsAvailable(const std::function<void()> &fetch, std::stop_token stop);

    static constexpr int32_t padTokenId = 0;
    static constexpr int32_t eosTokenId = 1;
    static constexpr int32_t byteOffset = 3;
    static constexpr int64_t maxDecodeSteps = 128;
    // The most UTF-8 bytes of a word the encoder is given when its files declare no shorter bound
    // (four per byte the decoder can write). A longer word is not run: phonemize returns absent and
    // the caller's rules read it.
    static constexpr int64_t maxWordBytes = maxDecodeSteps * 4;

private:
    // What one load of a folder brings; never changed once loaded.
    struct Loaded {
        std::shared_ptr<platform::coreml::MLModel> encoder;
        std::shared_ptr<platform::coreml::MLModel> decoder;
        std::filesystem::path folder;
        // Encoder positions the encoder declares it takes (prefix included); the largest integer when
        // it declares no bound.
        int64_t declaredInputIds = std::numeric_limits<int64_t>::max();
    };
    using LoadedPtr = std::shared_ptr<const Loaded>;

    LoadedPtr load(const std::filesystem::path &folder) const;

    std::mutex inferenceMutex_;
    AppLogger logger;
    // Last: its running load uses the logger.
    G2PModelSlot<Loaded> models_{[this](const std::filesystem::path &folder) { return load(folder); }};
};

} // namespace DuzezorEduzu
