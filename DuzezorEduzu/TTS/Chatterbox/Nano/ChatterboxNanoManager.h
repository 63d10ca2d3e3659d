#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/ChatterboxNanoOutputCapacity.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSlot.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The public entry of Chatterbox Nano for one output capacity, chosen at construction: loads the model
// set once and turns text into 24 kHz mono speech in the default voice. Syntheses run one at a time
// under the manager's lock; a load runs outside it.
class ChatterboxNanoManager {
public:
    struct Audio {
        std::vector<float> samples;
        int sampleRate = 24000;
    };

    explicit ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity)
        : outputCapacity_(outputCapacity) {}

    ChatterboxNanoOutputCapacity outputCapacity() const { return outputCapacity_; }

    // Load errors pass through unchanged and leave the manager without models.
    void initialize(const DownloadProgressHandler &progressHandler, const ModelHub::CallOptions &options);
    // A text with nothing to speak (empty, blank, emoji only) fails with NothingToSpeakError before anything
    // loads (TTS/Shared/SpeakableText.h). A first call loads the models, ending on `stop` as
    // CancellationError while it fetches them.
    Audio synthesize(const std::string &text, float temperature, int topK, float topP,
                     float repetitionPenalty, uint64_t seed, std::stop_token stop);

private:
    const ChatterboxNanoOutputCapacity outputCapacity_;
    ChatterboxModelSlot<ChatterboxNanoModels> models_;
    std::mutex synthesisMutex_;
};

} // namespace DuzezorEduzu
