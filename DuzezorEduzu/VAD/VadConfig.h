#pragma once
#include "platform/coreml/MLComputeUnits.h"

namespace DuzezorEduzu {

// Settings of one Silero detector.
struct VadConfig {
    // A chunk is voice when its probability is at or above this.
    float defaultThreshold = 0.85f;
    // Kept and reported; no detector operation reads it.
    bool debugMode = false;
    platform::coreml::MLComputeUnits computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;

    VadConfig() = default;
    VadConfig(float defaultThreshold, bool debugMode, platform::coreml::MLComputeUnits computeUnits)
        : defaultThreshold(defaultThreshold), debugMode(debugMode), computeUnits(computeUnits) {}

    // 0.85, debug off, CPU and Neural Engine.
    static const VadConfig &defaults();

    bool operator==(const VadConfig &) const = default;
};

} // namespace DuzezorEduzu
