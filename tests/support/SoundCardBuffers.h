#pragma once
// Live intake as a sound card hands it over: 44.1 kHz stereo 16-bit interleaved buffers of a few
// milliseconds, and the same audio as one buffer, which is what a single conversion of the whole stream
// is given.

#include "platform/audio/PCMBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace testsupport {

// `frames` frames in buffers of `per`: a tone on the left, seeded noise on the right.
inline std::vector<platform::audio::PCMBuffer> soundCardBuffers(std::uint32_t frames, std::uint32_t per) {
    std::vector<platform::audio::PCMBuffer> buffers;
    std::uint32_t seed = 5;
    for (std::uint32_t at = 0; at < frames; at += per) {
        const std::uint32_t n = std::min(per, frames - at);
        auto buffer =
            platform::audio::PCMBuffer::make({44100, 2, platform::audio::SampleFormat::int16, true}, n);
        buffer->setFrameLength(n);
        auto *samples = reinterpret_cast<std::int16_t *>(buffer->plane(0));
        for (std::uint32_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            samples[2 * i] =
                static_cast<std::int16_t>(9000.0 * std::sin(0.0627 * static_cast<double>(at + i)));
            samples[2 * i + 1] =
                static_cast<std::int16_t>((static_cast<std::int32_t>(seed >> 16) - 32768) / 4);
        }
        buffers.push_back(*buffer);
    }
    return buffers;
}

// Interleaved buffers of one format joined into one.
inline platform::audio::PCMBuffer joinedBuffers(const std::vector<platform::audio::PCMBuffer> &buffers) {
    std::uint32_t frames = 0;
    for (const auto &b : buffers)
        frames += b.frameLength();
    const auto &format = buffers.front().format();
    auto whole = platform::audio::PCMBuffer::make(format, frames);
    whole->setFrameLength(frames);
    std::size_t at = 0;
    for (const auto &b : buffers) {
        const std::size_t bytes = b.frameLength() * format.channelCount * format.bytesPerSample();
        std::copy_n(b.plane(0), bytes, whole->plane(0) + at);
        at += bytes;
    }
    return *whole;
}

} // namespace testsupport
