#include "DuzezorEduzu/Shared/Audio/LoudFrames.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

bool holdsLoudSamples(std::span<const float> samples) {
    return std::any_of(samples.begin(), samples.end(), [](float s) { return std::abs(s) > loudFrameLimit; });
}

int scaleDownLoudFrame(std::span<float> frame) {
    float peak = 0.0f;
    for (const float sample : frame)
        peak = std::max(peak, std::abs(sample));
    // A frame holding an infinity is not scaled: infinities are refused where samples enter.
    if (!(peak > loudFrameLimit) || !std::isfinite(peak))
        return 0;
    const int exponent = std::ilogb(peak);
    for (float &sample : frame)
        sample = std::ldexp(sample, -exponent);
    return exponent;
}

} // namespace DuzezorEduzu
