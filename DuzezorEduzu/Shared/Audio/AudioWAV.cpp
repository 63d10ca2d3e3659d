#include "DuzezorEduzu/Shared/Audio/AudioWAV.h"

#include <cmath>
#include <cstring>

namespace DuzezorEduzu::AudioWAV {

namespace {

void put32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put16(uint8_t *at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

int16_t toPcm16(float sample) {
    if (std::isnan(sample))
        return 32767;
    const float clamped = sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
    return static_cast<int16_t>(clamped * 32767.0f); // truncates toward zero; -1 gives -32767
}

} // namespace

std::vector<uint8_t> data(const std::vector<float> &samples, double sampleRate, bool normalize) {
    constexpr double kLimit = 4294967296.0; // 2^32
    if (!(sampleRate >= 0) || !(2.0 * sampleRate < kLimit))
        throw AudioWAVError("Sample rate does not fit a WAV header");
    if (static_cast<double>(samples.size()) * 2.0 + 36.0 >= kLimit)
        throw AudioWAVError("Too many samples for a WAV file");

    float scale = 1.0f;
    if (normalize) {
        float peak = 0.0f;
        // An infinite sample would make the scale infinite and every other sample 0; it is
        // written at full scale like any sample past the peak.
        for (float sample : samples)
            if (std::isfinite(sample) && std::fabs(sample) > peak)
                peak = std::fabs(sample);
        if (peak > 0.0f)
            scale = peak;
    }

    const uint32_t rate = static_cast<uint32_t>(sampleRate);
    const uint32_t dataSize = static_cast<uint32_t>(samples.size() * 2);
    std::vector<uint8_t> out(44 + static_cast<size_t>(dataSize));
    uint8_t *header = out.data();
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + dataSize);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put32(header + 16, 16);
    put16(header + 20, 1);
    put16(header + 22, 1);
    put32(header + 24, rate);
    put32(header + 28, static_cast<uint32_t>(2.0 * sampleRate));
    put16(header + 32, 2);
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataSize);
    for (size_t i = 0; i < samples.size(); ++i) {
        const float sample = normalize && scale != 1.0f ? samples[i] / scale : samples[i];
        put16(header + 44 + 2 * i, static_cast<uint16_t>(toPcm16(sample)));
    }
    return out;
}

} // namespace DuzezorEduzu::AudioWAV
