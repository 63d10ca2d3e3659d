#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"
#include "platform/sys/LoadInFlight.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The public entry of NeuTTS-2E: loads the models once (on the first request at the latest) and speaks
// a short text (one prompt window, see synthesize) with a speaker preset and an emotion. Syntheses run one at a time; a load in progress does not
// hold up isReady(), and overlapping first loads share one.
class NeuTtsManager {
public:
    struct Audio {
        std::vector<float> samples; // mono
        int sampleRate = 0;         // always 24000
    };

    NeuTtsManager() = default;
    ~NeuTtsManager();

    // Loads from the default cache root, fetching what is missing. Returns at once when loaded; a failed
    // load leaves the manager empty for the next try.
    void initialize(DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

    // The defaults for callers without a preference are NeuTtsConstants::defaultSpeaker, defaultEmotion,
    // temperature and topK. Errors of the load and of the synthesizer reach the caller unchanged.
    //
    // Limits on the text:
    // - A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before
    //   anything loads.
    // - One call speaks one prompt: the speaker's reference text, this text and the prompt's markers
    //   must fit the prefill window of NeuTtsConstants::prefillLength (768) tokens, a few hundred
    //   words at most (a page of text does not fit). A longer text fails with
    //   NeuTtsPromptError::promptTooLong, which names the token count and the window; split such a
    //   text and speak the parts one after another.
    Audio synthesize(const std::string &text, const std::string &speaker, const std::string &emotion,
                     float temperature, int topK, uint64_t seed);

    bool isReady() const;

private:
    // The models, loading them first when needed.
    NeuTtsModels loadedModels(DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

    mutable std::mutex mutex_; // guards models_ and loading_ only; never held over a load or a synthesis
    std::optional<NeuTtsModels> models_;
    platform::sys::LoadInFlight<NeuTtsModels> loading_;
    std::mutex synthesisMutex_;
};

} // namespace DuzezorEduzu
