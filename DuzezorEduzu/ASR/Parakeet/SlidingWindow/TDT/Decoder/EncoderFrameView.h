#pragma once

#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace DuzezorEduzu {

/// A validated, strided view of an encoder output ([1, hidden, frames] or [1, frames, hidden]) that
/// copies one frame at a time into a caller's buffer without allocating.
class EncoderFrameView {
public:
    /// Raw description of memory that is not (or cannot be) an MLMultiArray, for example with negative
    /// strides. `base` is the lowest address of the memory and `elementSpan` its size in floats; along an
    /// axis with a negative stride, index 0 lies at the highest address.
    struct Layout {
        const float *base = nullptr;
        std::int64_t elementSpan = 0;
        std::vector<std::int64_t> shape;
        std::vector<std::int64_t> strides;
        platform::coreml::MLMultiArrayDataType dataType = platform::coreml::MLMultiArrayDataType::Float32;
    };

    /// Validates the array (ASRError.processingFailed on a wrong rank, batch, hidden size, no frames or a
    /// type other than Float32). `count` = min(frames, validLength).
    EncoderFrameView(std::shared_ptr<platform::coreml::MLMultiArray> encoderOutput, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);
    /// The same checks over raw memory; `keepAlive` is held as long as the view.
    EncoderFrameView(const Layout &layout, std::shared_ptr<const void> keepAlive, std::int64_t validLength,
                     std::int64_t expectedHiddenSize);

    /// Copies the `hiddenSize` values of frame `at` to `into`, writing every `destinationStride`-th float.
    void copyFrame(std::int64_t at, float *into, std::int64_t destinationStride) const;

    std::int64_t hiddenSize() const { return hiddenSize_; }
    std::int64_t count() const { return count_; }
    const std::shared_ptr<platform::coreml::MLMultiArray> &array() const { return array_; }
    int timeAxis() const { return timeAxis_; }
    int hiddenAxis() const { return hiddenAxis_; }
    std::int64_t timeStride() const { return timeStride_; }
    std::int64_t hiddenStride() const { return hiddenStride_; }
    std::int64_t timeBaseOffset() const { return timeBaseOffset_; }
    const float *basePointer() const { return basePointer_; }

private:
    void validate(const Layout &layout, std::int64_t validLength, std::int64_t expectedHiddenSize);

    std::int64_t hiddenSize_ = 0;
    std::int64_t count_ = 0;
    std::shared_ptr<platform::coreml::MLMultiArray> array_;
    std::shared_ptr<const void> keepAlive_;
    int timeAxis_ = 2;
    int hiddenAxis_ = 1;
    std::int64_t timeStride_ = 0;
    std::int64_t hiddenStride_ = 0;
    std::int64_t timeBaseOffset_ = 0;
    std::int64_t hiddenBaseOffset_ = 0;
    std::int64_t elementSpan_ = 0;
    const float *basePointer_ = nullptr;
};

/// "[1, 1024, 188]".
std::string describeShape(const std::vector<std::int64_t> &shape);
/// A data type by name, for messages.
std::string describeDataType(platform::coreml::MLMultiArrayDataType dataType);

} // namespace DuzezorEduzu
