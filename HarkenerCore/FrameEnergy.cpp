#include "HarkenerCore/FrameEnergy.h"

#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <array>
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
        const float *frame = samples.data() + f * length;
        // Eight running sums, all in float, so the loop is not one long chain of dependent adds.
        std::array<float, 8> lanes{};
        std::size_t i = 0;
        for (; i + 8 <= length; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
                lanes[k] += frame[i + k] * frame[i + k];
        for (; i < length; ++i)
            lanes[0] += frame[i] * frame[i];
        const float sum =
            ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
        values.push_back(sum / divisor);
    }
    return values;
}

float orderStatistic(std::vector<float> values, std::size_t index) {
    // An index past the end would read (and partly sort) memory beyond the values.
    const platform::sys::NumberCheck check("FrameEnergy::orderStatistic");
    if (values.empty())
        check.refuse("index", platform::sys::numberText(index), "inside the values, and there are none");
    check.atMost(index, values.size() - 1, "index");
    const auto before = [](float a, float b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(),
                     before);
    return values[index];
}

} // namespace HarkenerCore::FrameEnergy
