#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/SeededRNG.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <array>
#include <vector>

namespace DuzezorEduzu::PocketTtsSynthesizer {

// PocketTTSError::processingFailed for a temperature that is negative or not finite. The entry points
// refuse one here, before any model runs, rather than from the first frame.
void requireTemperature(float temperature);

// One frame's scaled Gaussian noise: 32 values from 64 closed-unit draws. Throws
// PocketTTSError::processingFailed, before drawing, for a temperature that is negative or not finite.
std::array<float, 32> flowNoise(float temperature, SeededRNG &rng);

// Runs the fused flow decoder on the first 1024 transformer values and the frame's noise and returns
// the frame's 32-value latent. The generator advances by the noise draws even when the call fails.
std::vector<float> flowDecode(const platform::coreml::MLMultiArray &transformerOut, float temperature,
                              const platform::coreml::MLModel &model, SeededRNG &rng);

} // namespace DuzezorEduzu::PocketTtsSynthesizer
