#pragma once
#include <algorithm>
#include <cmath>
#include <span>

namespace DuzezorEduzu {

// A frame of samples far beyond full scale overflows a power spectrum in single precision, though every
// sample is finite. Such a frame is analysed scaled down by a power of two, and the scale is put back in
// double precision once the spectrum is summed into bands. The scaling is exact but for samples so small
// beside the peak that they fall among the denormals, where they were below the transform's precision
// anyway. Below the limit nothing changes: 2^32 leaves room for the band sums of 2^16 points.
inline constexpr float loudFrameLimit = 0x1p32f;

// Whether any sample lies beyond the limit: one pass over a signal spares its frames the check.
inline bool holdsLoudSamples(std::span<const float> samples) {
    return std::any_of(samples.begin(), samples.end(), [](float s) { return std::abs(s) > loudFrameLimit; });
}

// A frame whose peak lies beyond the limit is scaled in place to a peak in [1, 2); the result is the
// power of two it was divided by (2^result), 0 for a frame left as it was.
inline int scaleDownLoudFrame(std::span<float> frame) {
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
