#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/StridedCopy.h"

#include <algorithm>
#include <limits>
#include <string>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::string describeShape(const std::vector<std::int64_t> &shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

std::string describeDataType(MLMultiArrayDataType dataType) {
    return platform::coreml::dataTypeName(dataType) + " (" +
           std::to_string(platform::coreml::rawValue(dataType)) + ")";
}

namespace {

EncoderFrameView::Layout layoutOf(const MLMultiArray &array) {
    EncoderFrameView::Layout layout;
    layout.shape = array.shape();
    layout.strides = array.strides();
    layout.dataType = array.dataType();
    if (array.dataType() == MLMultiArrayDataType::Float32) {
        layout.base = static_cast<const float *>(array.dataPointer());
        layout.elementSpan = static_cast<std::int64_t>(array.byteCount() / sizeof(float));
    }
    return layout;
}

constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();

} // namespace

EncoderFrameView::EncoderFrameView(std::shared_ptr<MLMultiArray> encoderOutput, std::int64_t validLength,
                                   std::int64_t expectedHiddenSize) {
    if (!encoderOutput) {
        throw ASRError::processingFailed("Invalid encoder output shape: []");
    }
    validate(layoutOf(*encoderOutput), validLength, expectedHiddenSize);
    array_ = std::move(encoderOutput);
}

EncoderFrameView::EncoderFrameView(const Layout &layout, std::shared_ptr<const void> keepAlive,
                                   std::int64_t validLength, std::int64_t expectedHiddenSize)
    : keepAlive_(std::move(keepAlive)) {
    validate(layout, validLength, expectedHiddenSize);
}

void EncoderFrameView::validate(const Layout &layout, std::int64_t validLength,
                                std::int64_t expectedHiddenSize) {
    const auto &shape = layout.shape;
    if (shape.size() != 3 || layout.strides.size() != 3) {
        throw ASRError::processingFailed("Invalid encoder output shape: " + describeShape(shape));
    }
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported batch dimension: " + std::to_string(shape[0]));
    }
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis_ = 1;
        timeAxis_ = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis_ = 2;
        timeAxis_ = 1;
    } else {
        throw ASRError::processingFailed("Encoder hidden size mismatch: " + describeShape(shape) +
                                         ", expected " + std::to_string(expectedHiddenSize));
    }
    timeStride_ = layout.strides[static_cast<std::size_t>(timeAxis_)];
    hiddenStride_ = layout.strides[static_cast<std::size_t>(hiddenAxis_)];
    const std::int64_t frames = shape[static_cast<std::size_t>(timeAxis_)];
    count_ = std::min(frames, validLength);
    if (count_ < 1) {
        throw ASRError::processingFailed("Encoder output has no frames");
    }
    if (layout.dataType != MLMultiArrayDataType::Float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         describeDataType(layout.dataType));
    }
    // Along a negative stride frame 0 sits at the high end, so every frame is addressed from the lowest one.
    timeBaseOffset_ = timeStride_ < 0 ? -timeStride_ * (frames - 1) : 0;
    hiddenBaseOffset_ = 0;
    basePointer_ = layout.base;
    hiddenSize_ = expectedHiddenSize;
    elementSpan_ = layout.elementSpan;
    if (basePointer_ == nullptr) {
        throw ASRError::processingFailed("Encoder output has no frames");
    }
}

void EncoderFrameView::copyFrame(std::int64_t at, float *into, std::int64_t destinationStride) const {
    if (at < 0 || at >= count_) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(at));
    }
    const std::int64_t sourceOffset = at * timeStride_ + timeBaseOffset_ + hiddenBaseOffset_;
    if (hiddenStride_ == 0) {
        throw ASRError::processingFailed("Invalid hidden stride: 0");
    }
    if (hiddenSize_ > int32Max) {
        throw ASRError::processingFailed("Hidden size exceeds supported range");
    }
    if (hiddenStride_ > int32Max || hiddenStride_ < -int32Max) {
        throw ASRError::processingFailed("Hidden stride exceeds supported range");
    }
    if (destinationStride > int32Max || destinationStride < -int32Max) {
        throw ASRError::processingFailed("Destination stride exceeds supported range");
    }
    // The frame must lie inside the array's memory, whatever the strides claim.
    if (sourceOffset < 0 || detail::stridedSpan(hiddenSize_, hiddenStride_) > elementSpan_ - sourceOffset) {
        throw ASRError::processingFailed("Encoder frame " + std::to_string(at) +
                                         " lies outside the encoder output");
    }
    detail::stridedCopy(hiddenSize_, basePointer_ + sourceOffset, hiddenStride_, into, destinationStride);
}

} // namespace DuzezorEduzu
