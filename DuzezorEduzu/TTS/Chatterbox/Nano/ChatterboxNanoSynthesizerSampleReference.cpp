#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Shared/SoftmaxWeight.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace DuzezorEduzu {

namespace {

constexpr float nanoMasked = -std::numeric_limits<float>::infinity();

float nanoLargest(std::span<const float> logits) {
    float m = nanoMasked;
    for (const float logit : logits)
        m = std::max(m, logit);
    return m;
}

// The weight of every unmasked logit against the largest, 0 for masked ones.
std::vector<float> nanoWeights(std::span<const float> logits) {
    const float m = nanoLargest(logits);
    std::vector<float> weights(logits.size());
    for (std::size_t i = 0; i < logits.size(); ++i)
        weights[i] = logits[i] == nanoMasked ? 0.0f : softmaxWeight(logits[i], m);
    return weights;
}

float nanoSum(const std::vector<float> &values) {
    float sum = 0;
    for (const float value : values)
        sum += value;
    return sum;
}

} // namespace

int ChatterboxNanoSynthesizer::sampleReference(std::span<float> logits, std::span<const int> generated,
                                               float temperature, int topK, float topP,
                                               float repetitionPenalty, SplitMix64 &rng) {
    // One draw per call whatever happens below, so a seed fixes the whole token sequence.
    const auto u = static_cast<float>(rng.uniform53());
    const std::size_t n = logits.size();
    if (temperature > 0 && temperature != 1.0f) {
        const float scale = ChatterboxSampling::nanoTemperatureScale(temperature);
        for (float &logit : logits)
            logit *= scale;
    }

    if (topK > 0 && static_cast<std::size_t>(topK) < n) {
        std::vector<float> sorted(logits.begin(), logits.end());
        const auto kth = sorted.begin() + (topK - 1);
        std::nth_element(sorted.begin(), kth, sorted.end(), std::greater<float>());
        // Ties with the k-th value stay, so more than topK tokens may survive.
        const float threshold = *kth;
        for (float &logit : logits)
            if (logit < threshold)
                logit = nanoMasked;
    }

    if (topP < 1.0f && n > 0) {
        const auto q = nanoWeights(logits);
        const float s = nanoSum(q);
        // Only positive weights can come before the crossing in a stable descending order; the rest
        // follow them in index order and are masked with everything after the crossing.
        std::vector<int> order;
        for (std::size_t i = 0; i < n; ++i)
            if (q[i] > 0)
                order.push_back(static_cast<int>(i));
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return q[a] > q[b]; });
        float mass = 0;
        std::size_t crossing = order.size();
        for (std::size_t k = 0; k < order.size(); ++k) {
            mass += q[static_cast<std::size_t>(order[k])] / s;
            if (mass >= topP) {
                crossing = k;
                break;
            }
        }
        if (crossing < order.size()) {
            std::vector<bool> keep(n, false);
            for (std::size_t k = 0; k <= crossing; ++k)
                keep[static_cast<std::size_t>(order[k])] = true;
            for (std::size_t i = 0; i < n; ++i)
                if (!keep[i])
                    logits[i] = nanoMasked;
        }
    }

    if (repetitionPenalty != 1.0f)
        for (const int id : ChatterboxSampling::distinctIds(generated, n)) {
            float &logit = logits[static_cast<std::size_t>(id)];
            if (std::isfinite(logit))
                logit = ChatterboxSampling::penalized(logit, repetitionPenalty);
        }

    const auto weights = nanoWeights(logits);
    return ChatterboxSampling::drawIndex(weights, nanoSum(weights) * u);
}

} // namespace DuzezorEduzu
