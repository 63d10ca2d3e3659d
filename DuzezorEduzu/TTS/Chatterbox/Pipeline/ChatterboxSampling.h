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

// The factor the multilingual sampler multiplies every logit by: 1 / temperature, the temperature
// floored at 1e-6; 1 at temperature 1.
inline float multilingualTemperatureScale(float temperature) {
    if (temperature == 1.0f)
        return 1.0f;
    return 1.0f / (temperature <= 1e-6f ? 1e-6f : temperature);
}
// The Nano sampler's factor: 1 / temperature above 0, 1 at 0 or below (no scaling).
inline float nanoTemperatureScale(float temperature) {
    return temperature > 0 && temperature != 1.0f ? 1.0f / temperature : 1.0f;
}

// The scaled logits must keep their differences in float, or every token is drawn alike and the decode
// loop runs to its budget. Both refuse with processingFailed naming the temperature; `scale` is the
// sampler's own factor for it.
// At the entry: the factor itself must be a positive normal float (infinite near temperature 0 makes every
// positive logit infinite, subnormal or 0 for a huge temperature brings every logit to about 0).
void requireTemperatureScale(float temperature, float scale);
// On the first step's logits, before any decode step: the largest and the smallest finite logit, scaled,
// must stay finite and weigh differently.
void requireTemperatureKeepsOrder(std::span<const float> logits, float temperature, float scale);

// The repetition penalty of one logit: divided when at or above 0, multiplied when below.
inline float penalized(float logit, float penalty) {
    // Held inside the float range: an extreme penalty must not turn a logit infinite (every weight NaN).
    constexpr float largest = std::numeric_limits<float>::max();
    return logit >= 0 ? std::min(logit / penalty, largest) : std::max(logit * penalty, -largest);
}

} // namespace DuzezorEduzu::ChatterboxSampling
