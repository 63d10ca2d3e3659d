#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Sampler/StyleTTS2NoiseSource.h"

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

float StyleTTS2NoiseSource::nextGaussian() {
    SplitMix64 generator(state);
    double u1 = generator.uniform53();
    const double u2 = generator.uniform53();
    state = generator.state;
    // The smallest normal double keeps the logarithm finite.
    constexpr double tiny = 0x1.0p-1022;
    if (u1 <= 0)
        u1 = tiny;
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double angle = 2.0 * std::numbers::pi * (u2 <= 0 ? tiny : u2);
    return static_cast<float>(r * std::cos(angle));
}

std::vector<float> StyleTTS2NoiseSource::nextGaussianArray(int count) {
    // Far past the sampler's own blocks: a count near INT_MAX would draw gigabytes.
    if (count < 0 || count > (1 << 24))
        throw std::invalid_argument("nextGaussianArray needs a count from 0 to 2^24, got " +
                                    std::to_string(count));
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        values.push_back(nextGaussian());
    return values;
}

} // namespace DuzezorEduzu
