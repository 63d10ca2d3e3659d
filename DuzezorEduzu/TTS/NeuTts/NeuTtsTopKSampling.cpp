#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/SoftmaxWeight.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DuzezorEduzu {

int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature,
                                      std::optional<int64_t> excluding, SplitMix64 &rng) {
    // Slots past the number of logits could never be filled and weigh 0: a huge k costs nothing.
    const std::size_t slots =
        std::min(static_cast<std::size_t>(std::max(k, 1)), std::max<std::size_t>(logits.size(), 1));
    std::vector<float> values(slots, -std::numeric_limits<float>::infinity());
    std::vector<int64_t> ids(slots, -1);
    // The slots keep their places; only the first slot holding the smallest value is ever replaced,
    // and only by a strictly greater logit. The draw depends on this order.
    std::size_t lowest = 0;
    const int64_t skipped = excluding.value_or(-1);
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float logit = logits[i];
        if (!(logit > values[lowest]) || static_cast<int64_t>(i) == skipped)
            continue;
        values[lowest] = logit;
        ids[lowest] = static_cast<int64_t>(i);
        lowest = 0;
        for (std::size_t j = 1; j < slots; ++j)
            if (values[j] < values[lowest])
                lowest = j;
    }

    float largest = values[0];
    for (const float value : values)
        largest = std::max(largest, value);
    const float t = temperature <= 1e-6f ? 1e-6f : temperature;
    const float scale = 1.0f / t;
    std::vector<float> weights(slots);
    float sum = 0;
    for (std::size_t j = 0; j < slots; ++j) {
        weights[j] = ids[j] < 0 ? 0.0f : softmaxWeight(values[j], largest, scale);
        sum += weights[j];
    }
    if (!(sum > 0))
        return ids[0];
    for (float &weight : weights)
        weight /= sum;

    auto u = static_cast<float>(SplitMix64::uniform53(rng.next()));
    std::size_t lastFilled = 0;
    for (std::size_t j = 0; j < slots; ++j) {
        if (ids[j] < 0)
            continue;
        lastFilled = j;
        u -= weights[j];
        if (u <= 0)
            return ids[j];
    }
    // Rounding left a little over: the last slot that holds a token, never an empty one.
    return ids[lastFilled];
}

} // namespace DuzezorEduzu
