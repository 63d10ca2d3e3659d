#pragma once
#include <cstdint>

namespace platform::coreml {

// Processors a model may run on. Recorded only: this runtime computes everything on the CPU.
enum class MLComputeUnits : int32_t {
    cpuOnly = 0,
    cpuAndGPU = 1,
    all = 2,
    cpuAndNeuralEngine = 3,
};

inline int32_t rawValue(MLComputeUnits units) {
    return static_cast<int32_t>(units);
}

} // namespace platform::coreml
