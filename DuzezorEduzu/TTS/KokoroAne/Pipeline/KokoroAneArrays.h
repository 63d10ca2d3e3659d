#pragma once
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace DuzezorEduzu::KokoroAneArrays {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Bytes of zeroed slack behind the last element of every array made here.
inline constexpr std::size_t slackBytes = 16384;

// A zero-filled, row-major array on a 64-byte aligned buffer with `slackBytes` of slack; the
// array frees the buffer. An element count or byte size that overflows throws
// std::invalid_argument; a negative dimension gives the platform's MLModelError.
std::shared_ptr<MLMultiArray> makeArray(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType);

// New arrays holding `values` in row-major order. The shape's product must equal the number of
// values, or std::invalid_argument is thrown; so it is for a value the half array cannot hold (beyond
// ±65504, or not a number), named by its place.
std::shared_ptr<MLMultiArray> int32Array(const std::vector<int64_t> &shape, std::span<const int32_t> values);
std::shared_ptr<MLMultiArray> float16Array(const std::vector<int64_t> &shape, std::span<const float> values);
std::shared_ptr<MLMultiArray> float32Array(const std::vector<int64_t> &shape, std::span<const float> values);

// New contiguous copies of an array of any element type. The shape's product must equal the
// source's element count, or std::invalid_argument is thrown; so it is for an element the half copy
// cannot hold (beyond ±65504, or not a number), named by its place.
std::shared_ptr<MLMultiArray> float16Array(const std::vector<int64_t> &shape, const MLMultiArray &source);
std::shared_ptr<MLMultiArray> float32Array(const std::vector<int64_t> &shape, const MLMultiArray &source);

// The elements as floats in logical row-major order.
std::vector<float> readFloats(const MLMultiArray &array);

// Row-major layout, dimensions of size 0 or 1 ignored.
bool isContiguous(const MLMultiArray &array);
// Element by element through the linear index, converting through float.
void genericCopy(const MLMultiArray &source, MLMultiArray &destination, int64_t count);

} // namespace DuzezorEduzu::KokoroAneArrays
