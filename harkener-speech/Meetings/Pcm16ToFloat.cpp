#include "harkener-speech/Meetings/Pcm16ToFloat.h"

namespace harkener {

std::vector<float> pcm16ToFloat(std::span<const uint8_t> bytes) {
    std::vector<float> samples(bytes.size() / 2);
    pcm16ToFloat(bytes, samples.data());
    return samples;
}

void pcm16ToFloat(std::span<const uint8_t> bytes, float *samples) {
    const std::size_t count = bytes.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        const auto bits = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        samples[i] = static_cast<float>(static_cast<int16_t>(bits)) / 32768.0f;
    }
}

} // namespace harkener
