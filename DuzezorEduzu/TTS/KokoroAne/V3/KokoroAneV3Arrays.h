#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// Tensor helpers of the V3 chain. Arrays are row-major; the empty shape holds one element. A value
// count that does not match the shape throws KokoroAneV3Error::invalidInput.
namespace DuzezorEduzu::KokoroAneV3Arrays {

using platform::coreml::MLMultiArray;

std::shared_ptr<MLMultiArray> int32Array(const std::vector<int64_t> &shape, std::span<const int32_t> values);
std::shared_ptr<MLMultiArray> float32Array(const std::vector<int64_t> &shape, std::span<const float> values);
// Each value rounded to the nearest half-precision value; one beyond ±65504 (or not a number) is
// refused as invalidInput naming its place.
std::shared_ptr<MLMultiArray> float16Array(const std::vector<int64_t> &shape, std::span<const float> values);

// New contiguous arrays with the source's elements in linear order: a raw copy when the types
// agree, a bulk fp16/fp32 conversion, element by element otherwise or for a strided source.
std::shared_ptr<MLMultiArray> float32Array(const std::vector<int64_t> &shape, const MLMultiArray &source);
std::shared_ptr<MLMultiArray> float16Array(const std::vector<int64_t> &shape, const MLMultiArray &source);

// The elements as floats in row-major logical order.
std::vector<float> readFloats(const MLMultiArray &array);

// Walking from the last dimension, every dimension longer than 1 has the stride the walk expects;
// dimensions of length 1 are skipped.
bool isContiguous(const MLMultiArray &array);

// The half copy and the single copy: the conversions above with the array's own shape. An element the
// half copy cannot hold (beyond ±65504) is refused as invalidInput naming `subject` ("Model output `d`").
std::shared_ptr<MLMultiArray> halfCopy(const MLMultiArray &array, const std::string &subject);
std::shared_ptr<MLMultiArray> singleCopy(const MLMultiArray &array);

} // namespace DuzezorEduzu::KokoroAneV3Arrays
