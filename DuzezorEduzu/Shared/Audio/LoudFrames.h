#pragma once
#include <span>

namespace DuzezorEduzu {

// A frame of samples far beyond full scale overflows a power spectrum in single precision, though every
// sample is finite. Such a frame is analysed scaled down by a power of two, and the scale is put back in
// double precision once the spectrum is summed into bands. The scaling is exact but for samples so small
// beside the peak that they fall among the denormals, where they were below the transform's precision
// anyway. Below the limit nothing changes: 2^32 leaves room for the band sums of 2^16 points.
inline constexpr float loudFrameLimit = 0x1p32f;

// Whether any sample lies beyond the limit: one pass over a signal spares its frames the check.
bool holdsLoudSamples(std::span<const float> samples);

// A frame whose peak lies beyond the limit is scaled in place to a peak in [1, 2); the result is the
// power of two it was divided by (2^result), 0 for a frame left as it was.
int scaleDownLoudFrame(std::span<float> frame);

} // namespace DuzezorEduzu
