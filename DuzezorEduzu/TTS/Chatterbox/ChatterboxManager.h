#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSlot.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The public entry of multilingual Chatterbox: loads the model set once (explicitly or on the first
// synthesis) and turns text in one of 18 languages into 24 kHz mono speech in the default voice.
// Syntheses run one at a time under the manager's lock; a load runs outside it, so two overlapping
// first loads may both run and the last one stays.
class ChatterboxManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = 24000;
    };

    ChatterboxManager() = default;

    // Load errors pass through unchanged and leave the manager without models.
    void initialize(const DownloadProgressHandler &progressHandler, const ModelHub::CallOptions &options);
    // A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h). A first call loads the models, ending on `stop` as
    // CancellationError while it fetches them.
    Audio synthesize(const std::string &text, const std::string &language, float cfgWeight, float temperature,
                     float repetitionPenalty, float minP, float topP, uint64_t seed, std::stop_token stop);

private:
    ChatterboxModelSlot<ChatterboxModels> models_;
    std::mutex synthesisMutex_;
};

} // namespace DuzezorEduzu
