#pragma once
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/mil/Tensor.h"

#include <memory>
#include <optional>

namespace platform::coreml::mil {

// Reads an array (any strides) into a dense tensor of the given element type.
Tensor tensorFromArray(const MLMultiArray &array, DataType type);
// Writes a tensor's elements into an array of the same element count (any strides, any type).
void writeTensorToArray(const Tensor &tensor, MLMultiArray &array);
// A Float32 array over the tensor's own buffer when nothing but `tensor` holds that buffer: a
// result handed over without a copy, its buffer going back to the model's pool when the array dies.
// Null otherwise (the caller copies).
std::shared_ptr<MLMultiArray> adoptSoleFloatBuffer(Tensor tensor);
// The array type used to return a tensor of element type `type`.
MLMultiArrayDataType arrayTypeFor(DataType type);
// The array type of a model input, state or output declared `type`; none when a feature cannot
// have that type.
std::optional<MLMultiArrayDataType> featureArrayType(DataType type);

} // namespace platform::coreml::mil
