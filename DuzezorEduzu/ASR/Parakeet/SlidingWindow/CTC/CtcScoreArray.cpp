#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcScoreArray.h"

#include <cstring>

#include "platform/coreml/Float16.h"
#include "platform/coreml/MLMultiArray.h"

namespace DuzezorEduzu {

using platform::coreml::MLMultiArrayDataType;

CtcScoreArray::CtcScoreArray(const platform::coreml::MLMultiArray &array, std::size_t frameAxis,
                             std::size_t classAxis) {
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    if (frameAxis >= shape.size() || classAxis >= shape.size() || frameAxis == classAxis ||
        strides.size() != shape.size() || array.dataPointer() == nullptr)
        return;
    for (int64_t size : shape)
        if (size < 1)
            return;
    const std::size_t elementBytes = platform::coreml::elementSize(array.dataType());
    if (elementBytes == 0)
        return;
    for (int64_t stride : strides)
        if (stride < 0)
            return;
    const int64_t frames = shape[frameAxis];
    const int64_t classes = shape[classAxis];
    const int64_t lastOffset = (frames - 1) * strides[frameAxis] + (classes - 1) * strides[classAxis];
    if (static_cast<std::size_t>(lastOffset) >= array.byteCount() / elementBytes)
        return;
    base_ = static_cast<const unsigned char *>(array.dataPointer());
    dataType_ = array.dataType();
    frames_ = frames;
    classes_ = classes;
    frameStride_ = strides[frameAxis];
    classStride_ = strides[classAxis];
}

float CtcScoreArray::operator()(int64_t frame, int64_t classId) const {
    const int64_t offset = frame * frameStride_ + classId * classStride_;
    switch (dataType_) {
    case MLMultiArrayDataType::Float16: {
        uint16_t bits;
        std::memcpy(&bits, base_ + offset * 2, sizeof bits);
        return platform::coreml::halfToFloat(bits);
    }
    case MLMultiArrayDataType::Float32: {
        float value;
        std::memcpy(&value, base_ + offset * 4, sizeof value);
        return value;
    }
    case MLMultiArrayDataType::Float64: {
        double value;
        std::memcpy(&value, base_ + offset * 8, sizeof value);
        return static_cast<float>(value);
    }
    case MLMultiArrayDataType::Int32: {
        int32_t value;
        std::memcpy(&value, base_ + offset * 4, sizeof value);
        return static_cast<float>(value);
    }
    }
    return 0.0f;
}

} // namespace DuzezorEduzu
