#pragma once
#include "platform/coreml/MLComputeUnits.h"

#include <optional>
#include <string>

namespace platform::coreml {

// Load options. Compute units and the low-precision flag are recorded; `functionName` selects
// the program function to run (the model's default function when empty).
struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    std::optional<std::string> functionName;

    // Width of the thread pool every loaded model shares for matrix work. Process-wide; defaults
    // to the machine's hardware threads; values below 1 mean 1.
    static int sharedThreadCount();
    static void setSharedThreadCount(int threads);
};

} // namespace platform::coreml
