#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <span>

namespace DuzezorEduzu {

// One window through the front end and the encoder.
struct UnifiedEncoded {
    // "encoder", [1, D, T], T at least 1.
    std::shared_ptr<platform::coreml::MLMultiArray> encoder;
    // "encoder_length": a whole count from 0 to T.
    std::int64_t validFrames = 0;
};

// Throws ASRError::processingFailed, naming the output, for a missing one, an "encoder" of another
// shape than [1, D, T] or with no frames, and an "encoder_length" that is empty or no whole count from 0
// to T; the model's and the front end's errors pass through.
UnifiedEncoded runUnifiedEncoder(const platform::coreml::MLModel &encoder, UnifiedMelExtractor &melExtractor,
                                 std::span<const float> window, std::int64_t validCount);

} // namespace DuzezorEduzu
