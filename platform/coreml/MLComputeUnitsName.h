#pragma once
#include "platform/coreml/MLComputeUnits.h"

#include <optional>
#include <string_view>

namespace platform::coreml {

// The case's name ("cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine"); nothing for another raw value.
inline std::optional<std::string_view> caseName(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return "cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return "cpuAndGPU";
    case MLComputeUnits::all:
        return "all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return "cpuAndNeuralEngine";
    }
    return std::nullopt;
}

} // namespace platform::coreml
