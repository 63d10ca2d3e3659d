#pragma once
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsConstants.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsLongTextPlanner.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSynthesisResult.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/sys/ResetCount.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

class LuxTtsG2p;
class LuxTtsModelStore;
class LuxTtsSynthesizer;

// The public entry of LuxTTS, zero-shot voice cloning: a short recording and its transcript condition
// the model, and English text is spoken in that voice at 48 kHz. Text goes through the English
// normaliser and G2P and the phoneme tokenizer; phonemes and token ids may be given directly. Every form
// ends in the long-text planner.
//
// State sits behind a mutex that is never held across loading or a synthesis pass, so calls interleave
// there: a synthesis keeps the store it took, so a cleanup meanwhile lets it finish.
class LuxTtsManager {
public:
    // Makes the English converter on first need; by default from the library's bundled resources.
    using G2pFactory = std::function<std::shared_ptr<const LuxTtsG2p>()>;

    explicit LuxTtsManager(
        std::optional<std::filesystem::path> directory = std::nullopt,
        std::string variant = ModelNames::LuxTts::defaultVariant(),
        std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride = std::nullopt,
        G2pFactory makeG2p = {});
    ~LuxTtsManager();

    static std::unique_ptr<LuxTtsManager>
    downloadAndCreate(std::optional<std::filesystem::path> cacheDirectory, std::string variant,
                      std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride,
                      const ModelHub::CallOptions &options);

    void initialize(DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);
    bool isAvailable() const;
    // Created on first need, kept across cleanup.
    std::shared_ptr<const LuxTtsG2p> englishG2p();

    // Text: A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h).
    // maxRedraws: the passes a span is drawn again while it pauses more than its text calls for; 0 or less
    // never, above 63 refused naming it.
    LuxTtsSynthesisResult synthesize(const std::string &text, const std::filesystem::path &promptAudio,
                                     const std::string &promptText,
                                     float speed,
                                     std::uint64_t seed,
                                     int maxRedraws,
                                     std::stop_token stop);
    LuxTtsSynthesisResult synthesizePhonemes(const std::string &phonemes,
                                             const std::filesystem::path &promptAudio,
                                             const std::string &promptPhonemes,
                                             float speed,
                                             std::uint64_t seed,
                                             int maxRedraws,
                                             int extraPauseAllowance, std::stop_token stop);
    LuxTtsSynthesisResult synthesize(const std::vector<int> &tokenIds,
                                     const std::filesystem::path &promptAudio,
                                     const std::vector<int> &promptTokenIds,
                                     float speed,
                                     std::uint64_t seed,
                                     int maxRedraws,
                                     int extraPauseAllowance, std::stop_token stop);

    void cleanup();

    // a > 0 positions, one in the middle of each a-th of the text; none for a <= 0. More than the text
    // can use (see extraPauseLimit) are not made.
    static std::vector<double> extraPausePositions(int extraPauseAllowance, std::size_t textTokenCount);
    // From this many positions on, every span of a text of that many tokens is allowed more pauses than
    // one pass can hold, so further positions change nothing.
    static std::size_t extraPauseLimit(std::size_t textTokenCount);

private:
    LuxTtsSynthesisResult plan(LuxTtsLongTextPlanner::Request request, std::stop_token stop);

    mutable std::mutex mutex_;
    AppLogger logger_{"LuxTtsManager"};
    const std::optional<std::filesystem::path> directory_;
    const std::string variant_;
    const std::optional<platform::coreml::MLComputeUnits> computeUnitsOverride_;
    std::shared_ptr<LuxTtsModelStore> store_;
    std::shared_ptr<const LuxTtsSynthesizer> synthesizer_;
    // Advanced by cleanup(); an initialize() begun before it publishes nothing.
    platform::sys::ResetCount cleanups_;
    const G2pFactory makeG2p_;
    std::mutex g2pMutex_;
    std::shared_ptr<const LuxTtsG2p> g2p_;
};

} // namespace DuzezorEduzu
