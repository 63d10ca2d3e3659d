#pragma once
#include "platform/coreml/MLMultiArray.h"

namespace DuzezorEduzu {

// Sets every element to `value`: one byte fill for 0 or one typed fill when the array is packed,
// element by element otherwise (padded memory, or a non-zero Float16 value).
void resetData(platform::coreml::MLMultiArray &array, double value);

// Copies the source's elements into `array` in row-major order: one block copy when type, shape and
// strides agree and `array` is packed, element by element otherwise. Copies at most as many
// elements as the smaller array holds.
void copyData(platform::coreml::MLMultiArray &array, const platform::coreml::MLMultiArray &source);

// Reads the first and the last element so the memory is touched before a prediction.
void prefetchToNeuralEngine(const platform::coreml::MLMultiArray &array);

} // namespace DuzezorEduzu
