#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace DuzezorEduzu {

class StyleTTS2ModelStore;

// Token ids of one chunk plus a reference mel to 24 kHz samples: the eight stage models in a fixed
// order with the glue between them (token padding, style blend, durations, alignment, one-frame
// shift, tail trim). Calls run one at a time and keep nothing between them but the store.
class StyleTTS2Synthesizer {
public:
    explicit StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store);

    // tokenIds: the cleaner's ids, pad first; referenceMel: 80 x referenceMelFrames values, band-major.
    // Equal inputs and seed give equal samples. Fails with StyleTTS2Error: noBucketAvailable above
    // 256 tokens, inferenceFailed for a stage, invalidTensorShape for an empty token list, a mel of
    // the wrong size or a stage output the next stage cannot take, notInitialized for a missing model.
    std::vector<float> synthesize(std::span<const int32_t> tokenIds, std::span<const float> referenceMel,
                                  int referenceMelFrames, float alpha, float beta, uint64_t noiseSeed);

private:
    std::mutex mutex_;
    AppLogger logger;
    std::shared_ptr<StyleTTS2ModelStore> store;
};

} // namespace DuzezorEduzu
