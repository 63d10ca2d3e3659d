#include "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"

#include <algorithm>
#include <cstdint>

#include "platform/coreml/MLMultiArray.h"
#include "platform/dsp/VectorOps.h"

namespace DuzezorEduzu::LogitsArgmax {

namespace {
// How many of the requested frames lie wholly inside the buffer.
std::size_t readableFrames(std::size_t size, int classCount, std::ptrdiff_t frameStride, int frames) {
    if (frames <= 0 || classCount <= 0 || frameStride < 0 || size < static_cast<std::size_t>(classCount))
        return 0;
    if (frameStride == 0)
        return static_cast<std::size_t>(frames);
    const std::size_t fitting =
        (size - static_cast<std::size_t>(classCount)) / static_cast<std::size_t>(frameStride) + 1;
    return std::min(fitting, static_cast<std::size_t>(frames));
}
} // namespace

std::vector<int> argmaxPerFrame(std::span<const float> logits, int classCount, std::ptrdiff_t frameStride,
                                int frames) {
    const std::size_t count = readableFrames(logits.size(), classCount, frameStride, frames);
    std::vector<int> result(count);
    for (std::size_t t = 0; t < count; ++t)
        result[t] = static_cast<int>(
            platform::dsp::maxIndex(logits.data() + t * static_cast<std::size_t>(frameStride), classCount));
    return result;
}

std::vector<int> argmaxPerFrame(std::span<const std::uint16_t> logits, int classCount,
                                std::ptrdiff_t frameStride, int frames) {
    const std::size_t count = readableFrames(logits.size(), classCount, frameStride, frames);
    if (count == 0)
        return {};
    const std::size_t elements = std::min(logits.size(), (count - 1) * static_cast<std::size_t>(frameStride) +
                                                             static_cast<std::size_t>(classCount));
    std::vector<float> converted(elements);
    platform::dsp::convertHalfToFloat(logits.data(), converted.data(), elements);
    return argmaxPerFrame(std::span<const float>(converted), classCount, frameStride,
                          static_cast<int>(count));
}

std::vector<int> argmaxPerFrame(const platform::coreml::MLMultiArray &logits, int frames) {
    using platform::coreml::MLMultiArrayDataType;
    const auto &shape = logits.shape();
    const auto &strides = logits.strides();
    if (shape.size() < 3 || frames <= 0 || shape[2] <= 0 || shape[2] > INT32_MAX)
        return {};
    const int classCount = static_cast<int>(shape[2]);
    const std::ptrdiff_t frameStride = static_cast<std::ptrdiff_t>(strides[1]);
    const std::size_t elements = logits.byteCount() / platform::coreml::elementSize(logits.dataType());
    if (strides[2] == 1 && logits.dataType() == MLMultiArrayDataType::Float32)
        return argmaxPerFrame(std::span<const float>(logits.dataPointer<float>(), elements), classCount,
                              frameStride, frames);
    if (strides[2] == 1 && logits.dataType() == MLMultiArrayDataType::Float16)
        return argmaxPerFrame(std::span<const std::uint16_t>(logits.dataPointer<std::uint16_t>(), elements),
                              classCount, frameStride, frames);
    // Any other layout: gather the frames of the first batch that exist into a contiguous table.
    const int64_t available = std::min<int64_t>(frames, shape[1]);
    if (available <= 0 || shape[0] <= 0)
        return {};
    std::vector<float> table(static_cast<std::size_t>(available * classCount));
    for (int64_t t = 0; t < available; ++t)
        for (int64_t c = 0; c < classCount; ++c) {
            std::vector<int64_t> index(shape.size(), 0);
            index[1] = t;
            index[2] = c;
            table[static_cast<std::size_t>(t * classCount + c)] = static_cast<float>(logits.value(index));
        }
    return argmaxPerFrame(std::span<const float>(table), classCount, classCount, static_cast<int>(available));
}

} // namespace DuzezorEduzu::LogitsArgmax
