#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Flat value lists to Core ML arrays and back, around every Supertonic-3 stage.
namespace DuzezorEduzu::Supertonic3MultiArray {

// New row-major arrays holding the values in order. Supertonic3Error::invalidTensorShape (stage
// "makeFloat32" / "makeInt32") when the shape's product is not the number of values.
std::shared_ptr<platform::coreml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                            const std::vector<int64_t> &shape);
std::shared_ptr<platform::coreml::MLMultiArray> makeInt32(std::span<const int32_t> values,
                                                          const std::vector<int64_t> &shape);

// Every element as a float in index order, read through the array's strides so that a padded
// output gives its logical values rather than its padding.
std::vector<float> extractFloats(const platform::coreml::MLMultiArray &array);

} // namespace DuzezorEduzu::Supertonic3MultiArray
