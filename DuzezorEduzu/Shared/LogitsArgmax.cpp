#include "DuzezorEduzu/Shared/LogitsArgmax.h"

#include <algorithm>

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

} // namespace DuzezorEduzu::LogitsArgmax
