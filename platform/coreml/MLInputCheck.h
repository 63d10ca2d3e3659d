#pragma once
#include "platform/coreml/MLModelDescription.h"
#include "platform/coreml/MLMultiArrayDataType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::coreml {

// "[1, 640, 1]": a shape as the runtime's messages write it.
std::string shapeString(const std::vector<int64_t> &shape);

// Why a model would refuse an array of this type and shape as the input `description` describes, or
// none when it takes it. The prediction applies the same rule, so a caller can check what it will feed
// a model when it loads it rather than at the first prediction.
std::optional<std::string> inputRefusal(const MLFeatureDescription &description,
                                        MLMultiArrayDataType dataType, const std::vector<int64_t> &shape);

} // namespace platform::coreml
