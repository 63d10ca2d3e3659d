#include "HarkenerCore/FrameEnergy.h"

#include <algorithm>
#include <cmath>

namespace HarkenerCore::FrameEnergy {

int64_t frameLength(int sampleRate) {
    return sampleRate / 50;
}

std::vector<float> meanSquares(std::span<const float> samples, int64_t frameLength) {
    std::vector<float> values;
    if (frameLength <= 0)
        return values;
    const auto length = static_cast<std::size_t>(frameLength);
    const std::size_t frames = samples.size() / length;
    values.reserve(frames);
    const float divisor = static_cast<float>(frameLength);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (const float s : samples.subspan(f * length, length))
            sum += s * s;
        values.push_back(sum / divisor);
    }
    return values;
}

float orderStatistic(std::vector<float> values, std::size_t index) {
    const auto before = [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(),
                     before);
    return values[index];
}

} // namespace HarkenerCore::FrameEnergy
