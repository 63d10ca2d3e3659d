#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/SoftmaxWeight.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace DuzezorEduzu {

int ChatterboxSynthesizer::sample(std::span<float> logits, std::span<const int> generated, float temperature,
                                  float repetitionPenalty, float minP, float topP, SplitMix64 &rng) {
    // One draw per call whatever happens below, so a seed fixes the whole token sequence.
    const auto r = static_cast<float>(rng.uniform53());
    const std::size_t n = logits.size();
    if (repetitionPenalty != 1.0f)
        for (const int id : ChatterboxSampling::distinctIds(generated, n))
            logits[static_cast<std::size_t>(id)] =
                ChatterboxSampling::penalized(logits[static_cast<std::size_t>(id)], repetitionPenalty);
    if (n == 0)
        return 0;
    if (temperature != 1.0f) {
        const float scale = ChatterboxSampling::multilingualTemperatureScale(temperature);
        for (float &logit : logits)
            logit *= scale;
    }

    float m = -std::numeric_limits<float>::infinity();
    for (const float logit : logits)
        m = std::max(m, logit);
    std::vector<float> p(n);
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        p[i] = softmaxWeight(logits[i], m);
        sum += p[i];
    }
    for (float &value : p)
        value /= sum;

    if (minP > 0) {
        float pmax = 0;
        for (const float value : p)
            pmax = std::max(pmax, value);
        const float floor = pmax * minP;
        float kept = 0;
        for (float &value : p) {
            if (value < floor)
                value = 0;
            kept += value;
        }
        for (float &value : p)
            value /= kept;
    }

    if (topP < 1.0f) {
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return p[a] > p[b]; });
        float mass = 0;
        std::size_t k = 0;
        for (; k < n; ++k) {
            mass += p[static_cast<std::size_t>(order[k])];
            if (mass >= topP)
                break;
        }
        // The index at which the mass crosses topP survives; everything after it goes.
        for (std::size_t j = k + 1; j < n; ++j)
            p[static_cast<std::size_t>(order[j])] = 0;
        for (float &value : p)
            value /= mass;
    }
    return ChatterboxSampling::drawIndex(p, r);
}

} // namespace DuzezorEduzu
