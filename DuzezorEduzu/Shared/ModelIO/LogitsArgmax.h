#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu::LogitsArgmax {

// Best class of each of the first `frames` frames of logits laid out as [batch, frame, class]:
// classCount classes per frame, contiguous, frames frameStride elements apart. The lowest index wins ties.
// Frames that do not fit inside the given elements are not read, so the result can be shorter than `frames`.
std::vector<int> argmaxPerFrame(std::span<const float> logits, int classCount, std::ptrdiff_t frameStride,
                                int frames);

// The same over IEEE half-precision elements, converted to single precision in one pass first.
std::vector<int> argmaxPerFrame(std::span<const std::uint16_t> logits, int classCount,
                                std::ptrdiff_t frameStride, int frames);

// A model's logits array read as [batch, frame, class]: classes from the third dimension, frame distance
// from the second stride. Float32 is read in place, Float16 converted first; other element types and
// non-contiguous classes are read element by element. Arrays of rank below 3 give an empty result.
std::vector<int> argmaxPerFrame(const platform::coreml::MLMultiArray &logits, int frames);

} // namespace DuzezorEduzu::LogitsArgmax
