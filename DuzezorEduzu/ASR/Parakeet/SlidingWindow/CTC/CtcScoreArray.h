#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/coreml/MLMultiArrayDataType.h"

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu {

// A model's score array seen as frames x classes, read in place through its own strides and element
// type (16-bit floats converted). Every other dimension is read at index 0. An array whose memory
// cannot hold every element the view would read has no frames, so nothing past the buffer is touched.
class CtcScoreArray {
public:
    CtcScoreArray(const platform::coreml::MLMultiArray &array, std::size_t frameAxis, std::size_t classAxis);

    int64_t frames() const { return frames_; }
    int64_t classes() const { return classes_; }
    float operator()(int64_t frame, int64_t classId) const;

private:
    const unsigned char *base_ = nullptr;
    platform::coreml::MLMultiArrayDataType dataType_ = platform::coreml::MLMultiArrayDataType::Float32;
    int64_t frames_ = 0;
    int64_t classes_ = 0;
    int64_t frameStride_ = 0;
    int64_t classStride_ = 0;
};

} // namespace DuzezorEduzu
