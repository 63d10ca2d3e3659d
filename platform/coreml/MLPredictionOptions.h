#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <map>
#include <memory>
#include <string>

namespace platform::coreml {

// Per-prediction options. An output backing receives that output instead of a new array; it must
// have the output's shape, may have any strides and may even be one of the input arrays.
struct MLPredictionOptions {
    std::map<std::string, std::shared_ptr<MLMultiArray>> outputBackings;
};

} // namespace platform::coreml
