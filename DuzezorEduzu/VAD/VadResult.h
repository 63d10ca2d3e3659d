#pragma once
#include "DuzezorEduzu/VAD/VadState.h"

namespace DuzezorEduzu {

// The detector's answer for one 4096-sample chunk.
struct VadResult {
    float probability = 0;
    // probability >= the detector's defaultThreshold.
    bool isVoiceActive = false;
    // Wall-clock seconds spent on the chunk.
    double processingTime = 0;
    // The state to pass with the next chunk.
    VadState outputState;

    VadResult() = default;
    VadResult(float probability, bool isVoiceActive, double processingTime, VadState outputState)
        : probability(probability), isVoiceActive(isVoiceActive), processingTime(processingTime),
          outputState(std::move(outputState)) {}
};

} // namespace DuzezorEduzu
