#include "DuzezorEduzu/Diarizer/DiarizerActivityType.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

namespace {

float activityIdentity(float p) {
    return p;
}

float activityLogit(float p) {
    // Clamped so that 0 and 1 give finite logits.
    const float clamped = std::clamp(p, 1e-6f, 0.999999f);
    return std::log(clamped / (1.0f - clamped));
}

} // namespace

DiarizerActivityFunction evaluationFunction(DiarizerActivityType type) {
    return type == DiarizerActivityType::logits ? &activityLogit : &activityIdentity;
}

} // namespace DuzezorEduzu
