#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace DuzezorEduzu {

bool allSamplesFinite(std::span<const float> samples) {
    // A sample is infinite or NaN when its magnitude bits reach the all-ones exponent. Eight independent
    // maxima over the bit patterns keep the loop cheap without relying on the vectoriser.
    constexpr std::uint32_t magnitude = 0x7fffffffu;
    constexpr std::uint32_t infinity = 0x7f800000u;
    std::array<std::uint32_t, 8> highest{};
    const std::size_t n = samples.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t k = 0; k < 8; ++k)
            highest[k] = std::max(highest[k], std::bit_cast<std::uint32_t>(samples[i + k]) & magnitude);
    for (; i < n; ++i)
        highest[0] = std::max(highest[0], std::bit_cast<std::uint32_t>(samples[i]) & magnitude);
    return *std::max_element(highest.begin(), highest.end()) < infinity;
}

bool allSamplesFinite(const platform::audio::PCMBuffer &buffer) {
    const platform::audio::AudioFormat &format = buffer.format();
    if (format.commonFormat != platform::audio::SampleFormat::float32)
        return true;
    const std::size_t frames = buffer.frameLength();
    if (format.interleaved) {
        const auto *samples = reinterpret_cast<const float *>(buffer.plane(0));
        return allSamplesFinite(std::span<const float>(samples, frames * format.channelCount));
    }
    for (std::uint32_t channel = 0; channel < format.channelCount; ++channel)
        if (!allSamplesFinite(std::span<const float>(buffer.floatChannelData(channel), frames)))
            return false;
    return true;
}

} // namespace DuzezorEduzu
