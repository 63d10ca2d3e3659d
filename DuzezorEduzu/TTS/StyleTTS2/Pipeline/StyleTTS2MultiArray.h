#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// Flat value lists to Core ML arrays and back, around every StyleTTS2 stage.
namespace DuzezorEduzu::StyleTTS2MultiArray {

// New row-major arrays holding the values in order. The platform's error for a shape it refuses;
// std::invalid_argument when the shape's product is not the number of values.
std::shared_ptr<platform::coreml::MLMultiArray> makeFloat32(std::span<const float> values,
                                                            const std::vector<int64_t> &shape);
std::shared_ptr<platform::coreml::MLMultiArray> makeInt32(std::span<const int32_t> values,
                                                          const std::vector<int64_t> &shape);

// Every element as a float in row-major order, read through the array's strides, so padded
// arrays give their logical values.
std::vector<float> extractFloats(const platform::coreml::MLMultiArray &array);

std::vector<int64_t> shape(const platform::coreml::MLMultiArray &array);

} // namespace DuzezorEduzu::StyleTTS2MultiArray
