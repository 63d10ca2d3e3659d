#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Shared/SoftmaxWeight.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

// sampleReference's steps, done so that only the logits that can still be drawn are visited after the
// top-k mask: masked logits weigh 0, so leaving them out changes no sum, order or draw. Every float
// operation on a survivor is the reference's own, in the reference's order.
namespace DuzezorEduzu {

namespace {

constexpr float nanoSampleMasked = -std::numeric_limits<float>::infinity();

// Larger floats give larger keys (-0 below +0, which compare equal as floats; no NaN comes here).
uint32_t nanoOrderedKey(float value) {
    const auto bits = std::bit_cast<uint32_t>(value);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// The k-th largest logit (1 <= k <= size), equal to what nth_element with std::greater leaves at k - 1:
// a count of the keys' top 11 bits finds the bucket holding it, and only that bucket is partitioned.
float nanoKthLargest(std::span<const float> logits, std::size_t k) {
    constexpr int shift = 21;
    std::array<uint32_t, std::size_t{1} << (32 - shift)> counts{};
    for (const float logit : logits)
        ++counts[nanoOrderedKey(logit) >> shift];
    std::size_t above = 0;
    std::size_t bucket = counts.size() - 1;
    while (above + counts[bucket] < k)
        above += counts[bucket--];
    std::vector<float> candidates;
    candidates.reserve(counts[bucket]);
    for (const float logit : logits)
        if (nanoOrderedKey(logit) >> shift == bucket)
            candidates.push_back(logit);
    const auto kth = candidates.begin() + static_cast<std::ptrdiff_t>(k - above - 1);
    std::nth_element(candidates.begin(), kth, candidates.end(), std::greater<float>());
    return *kth;
}

float nanoLargestOf(std::span<const float> logits, const std::vector<uint32_t> &survivors) {
    float m = nanoSampleMasked;
    for (const uint32_t i : survivors)
        m = std::max(m, logits[i]);
    return m;
}

// The reference's weight of each survivor, and their sum in index order.
float nanoSurvivorWeights(std::span<const float> logits, const std::vector<uint32_t> &survivors,
                          std::vector<float> &weights) {
    const float m = nanoLargestOf(logits, survivors);
    weights.resize(survivors.size());
    float sum = 0;
    for (std::size_t j = 0; j < survivors.size(); ++j) {
        const float logit = logits[survivors[j]];
        weights[j] = logit == nanoSampleMasked ? 0.0f : softmaxWeight(logit, m);
        sum += weights[j];
    }
    return sum;
}

// Masks all but the smallest set of survivors, most likely first, whose share reaches topP; survivors
// narrows to the kept ones. Ties keep index order, as the reference's stable sort does.
void nanoTopP(std::span<float> logits, std::vector<uint32_t> &survivors, float topP) {
    std::vector<float> q;
    const float s = nanoSurvivorWeights(logits, survivors, q);
    // Positive floats order as their bits: one integer sort by (weight descending, position ascending).
    std::vector<uint64_t> order;
    order.reserve(survivors.size());
    for (std::size_t j = 0; j < survivors.size(); ++j)
        if (q[j] > 0)
            order.push_back(uint64_t{~std::bit_cast<uint32_t>(q[j])} << 32 | j);
    std::sort(order.begin(), order.end());
    const auto position = [](uint64_t entry) { return static_cast<std::size_t>(entry & 0xFFFFFFFFu); };
    float mass = 0;
    std::size_t crossing = order.size();
    for (std::size_t k = 0; k < order.size(); ++k) {
        mass += q[position(order[k])] / s;
        if (mass >= topP) {
            crossing = k;
            break;
        }
    }
    if (crossing == order.size())
        return;
    std::vector<uint8_t> keep(survivors.size(), 0);
    for (std::size_t k = 0; k <= crossing; ++k)
        keep[position(order[k])] = 1;
    std::size_t kept = 0;
    for (std::size_t j = 0; j < survivors.size(); ++j) {
        if (keep[j] != 0)
            survivors[kept++] = survivors[j];
        else
            logits[survivors[j]] = nanoSampleMasked;
    }
    survivors.resize(kept);
}

bool nanoHoldsNaN(std::span<const float> logits) {
    bool nan = false;
    for (const float logit : logits)
        nan |= logit != logit;
    return nan;
}

} // namespace

int ChatterboxNanoSynthesizer::sample(std::span<float> logits, std::span<const int> generated,
                                      float temperature, int topK, float topP, float repetitionPenalty,
                                      SplitMix64 &rng) {
    const bool scales = temperature > 0 && temperature != 1.0f;
    const float scale = ChatterboxSampling::nanoTemperatureScale(temperature);
    // The reference's selection and sort order NaN in their own way. A finite, nonzero scale makes
    // none (0 or infinity times an infinite or zero logit would).
    if (nanoHoldsNaN(logits) || !std::isfinite(scale) || scale == 0)
        return sampleReference(logits, generated, temperature, topK, topP, repetitionPenalty, rng);

    // One draw per call whatever happens below, so a seed fixes the whole token sequence.
    const auto u = static_cast<float>(rng.uniform53());
    const std::size_t n = logits.size();
    if (scales)
        for (float &logit : logits)
            logit *= scale;

    const bool cutsTopK = topK > 0 && static_cast<std::size_t>(topK) < n;
    // Ties with the k-th value stay, so more than topK tokens may survive.
    const float threshold =
        cutsTopK ? nanoKthLargest(logits, static_cast<std::size_t>(topK)) : nanoSampleMasked;
    std::vector<uint32_t> survivors;
    survivors.reserve(cutsTopK ? static_cast<std::size_t>(topK) * 2 : n);
    for (std::size_t i = 0; i < n; ++i) {
        if (logits[i] < threshold)
            logits[i] = nanoSampleMasked;
        else if (logits[i] != nanoSampleMasked)
            survivors.push_back(static_cast<uint32_t>(i));
    }

    if (topP < 1.0f && n > 0)
        nanoTopP(logits, survivors, topP);

    if (repetitionPenalty != 1.0f)
        for (const int id : ChatterboxSampling::distinctIds(generated, n)) {
            float &logit = logits[static_cast<std::size_t>(id)];
            if (std::isfinite(logit))
                logit = ChatterboxSampling::penalized(logit, repetitionPenalty);
        }

    // ChatterboxSampling::drawIndex over the survivors alone: the others weigh 0 and are skipped.
    std::vector<float> weights;
    float r = nanoSurvivorWeights(logits, survivors, weights) * u;
    int lastPositive = -1;
    for (std::size_t j = 0; j < survivors.size(); ++j) {
        if (!(weights[j] > 0))
            continue;
        lastPositive = static_cast<int>(survivors[j]);
        r -= weights[j];
        if (r <= 0)
            return lastPositive;
    }
    return lastPositive < 0 ? 0 : lastPositive;
}

} // namespace DuzezorEduzu
