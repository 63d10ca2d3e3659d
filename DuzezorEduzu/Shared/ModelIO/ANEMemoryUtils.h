#pragma once
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryError.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace DuzezorEduzu::ANEMemoryUtils {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

// Byte alignment of every buffer allocated here.
inline constexpr int64_t aneAlignment = 64;
// Element multiple to which the innermost stride is padded.
inline constexpr int64_t aneTileSize = 16;

// Row-major strides as if the last dimension were rounded up to a multiple of aneTileSize; a
// one-dimensional shape keeps stride 1. Throws ANEMemoryError::invalidShape for negative dimensions
// or when the strides do not fit in 64 bits.
std::vector<int64_t> calculateOptimalStrides(const std::vector<int64_t> &shape);

// Float16 2, Float64 8, every other type 4.
std::size_t getElementSize(MLMultiArrayDataType dataType);

// Bytes createAlignedArray allocates: elements spanned by the padded strides times the element
// size, rounded up to aneAlignment and never below it. Throws ANEMemoryError::allocationFailed when
// the figure does not fit in memory sizes.
std::size_t alignedByteCount(const std::vector<int64_t> &shape, MLMultiArrayDataType dataType);

// A new array owning aneAlignment-aligned memory with padded strides. `zeroClear` zeroes every
// allocated byte (padding included). Throws ANEMemoryError; a refusal of the platform passes through.
std::shared_ptr<MLMultiArray> createAlignedArray(const std::vector<int64_t> &shape,
                                                 MLMultiArrayDataType dataType, bool zeroClear);

// A view over `source`'s memory starting `offset` elements in, with `strides` or, when none are
// given, padded strides for `shape`. Throws ANEMemoryError::invalidShape when the view would reach past
// the source. The view keeps the source alive and never frees its memory.
std::shared_ptr<MLMultiArray>
createZeroCopyView(const std::shared_ptr<MLMultiArray> &source, int64_t offset,
                   const std::vector<int64_t> &shape,
                   const std::optional<std::vector<int64_t>> &strides = std::nullopt);

// Copies every element between arrays of equal shape and data type whose strides may differ: one
// block move when the layouts agree, row by row otherwise. Throws std::invalid_argument when shape
// or data type differ.
void strideAwareCopy(const MLMultiArray &source, MLMultiArray &destination);

// A new aligned Float16 array holding the Float32 source's values (rounded to nearest even).
// Throws ANEMemoryError::unsupportedDataType for any other source type.
std::shared_ptr<MLMultiArray> convertToFloat16(const MLMultiArray &source);

} // namespace DuzezorEduzu::ANEMemoryUtils
