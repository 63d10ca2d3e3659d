#include "tests/support/Tone.h"

#include <cmath>
#include <numbers>
#include <random>

namespace testsupport {

std::vector<float> makeTone(double frequency, double sampleRate, size_t frames, float amplitude) {
    std::vector<float> out(frames);
    for (size_t i = 0; i < frames; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency *
                                                         static_cast<double>(i) / sampleRate));
    return out;
}

std::vector<float> makeSilence(size_t frames) {
    return std::vector<float>(frames, 0.0f);
}

std::vector<float> makeNoise(size_t frames, uint32_t seed, float amplitude) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> out(frames);
    for (auto &sample : out)
        sample = distribution(generator);
    return out;
}

double rms(const float *samples, size_t count) {
    if (count == 0)
        return 0;
    double sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(sum / static_cast<double>(count));
}

std::vector<float> makeTwoSpeakerTurns(size_t seconds) {
    std::vector<float> samples(seconds * 16000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::size_t turn = i / 40000; // 2.5 s turns
        const float frequency = turn % 2 == 0 ? 1550.0f : 700.0f;
        const bool pause = (i % 40000) > 36000;
        samples[i] =
            pause
                ? 0.0f
                : 0.6f * std::sin(2.0f * 3.14159265f * frequency * static_cast<float>(i % 16000) / 16000.0f);
    }
    return samples;
}

} // namespace testsupport
