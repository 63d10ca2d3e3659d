#pragma once
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

// Pieces both Chatterbox samplers share.
namespace DuzezorEduzu::ChatterboxSampling {

// The distinct ids of a token history that index the logits, ascending.
std::vector<int> distinctIds(std::span<const int> generated, std::size_t logitCount);

// Walks the weights from index 0, skipping those at or below 0 and taking each from r; the first index
// at which r reaches 0 or less wins. When rounding leaves r above 0, the last positive weight wins,
// and 0 when there is none.
int drawIndex(std::span<const float> weights, float r);

// A caller's sampling setting that no token could be drawn with (a NaN or infinite number, a
// repetition penalty of 0 or below) is refused with processingFailed naming it: such settings make
// every weight NaN or 0, and the loop would sample token 0 to its step limit.
void requireFinite(const std::string &name, float value);
void requirePenalty(float repetitionPenalty);
// Min-p above 1 drops even the most likely token.
void requireMinP(float minP);

// The repetition penalty of one logit: divided when at or above 0, multiplied when below.
inline float penalized(float logit, float penalty) {
    // Held inside the float range: an extreme penalty must not turn a logit infinite (every weight NaN).
    constexpr float largest = std::numeric_limits<float>::max();
    return logit >= 0 ? std::min(logit / penalty, largest) : std::max(logit * penalty, -largest);
}

} // namespace DuzezorEduzu::ChatterboxSampling
