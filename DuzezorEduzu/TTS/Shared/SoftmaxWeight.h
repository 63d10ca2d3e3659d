#pragma once
#include <cmath>

namespace DuzezorEduzu {

// The weight exp(scale * (score - largest)) of one score against the largest. A score equal to the
// largest weighs 1: scores that overflowed to +inf (a half-precision output, a penalty near 0, a
// temperature at its floor) then share the draw, where inf - inf would be a NaN no draw can use, and
// the finite ones beside them weigh 0.
inline float softmaxWeight(float score, float largest, float scale = 1.0f) {
    return score == largest ? 1.0f : std::exp(scale * (score - largest));
}

} // namespace DuzezorEduzu
