#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"

#include <cmath>

namespace DuzezorEduzu::AudioPostProcessor {

namespace {

constexpr float postTwoPi = 6.2831855f;
// 2π · 6000 Hz, the de-essing corner of the post-processing chain.
constexpr float postShelfOmegaNumerator = 37699.11f;
constexpr float postShelfCornerHz = 6000.0f;

// The filters below see the finite samples only: a NaN or infinite one stays where it is, unchanged,
// and never enters a filter's state, where it would spread to every later sample.
void runShelf(std::span<float> samples, const ShelfCoefficients &k) {
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float &sample : samples) {
        const float x = sample;
        if (!std::isfinite(x))
            continue;
        const float y = k.b0 * x + z1;
        z1 = z2 + k.b1 * x - k.a1 * y;
        z2 = k.b2 * x - k.a2 * y;
        sample = y;
    }
}

// A filter starts at the first finite sample: its state never takes a NaN or an infinity.
std::size_t firstFiniteIndex(std::span<const float> samples) {
    std::size_t first = 0;
    while (first < samples.size() && !std::isfinite(samples[first]))
        ++first;
    return first;
}

// These calls cannot fail, so a rate, corner or gain without meaning (NaN, infinite, 0 or below, or one
// whose filter terms overflow) leaves the samples as they are: its formulas would otherwise silence them
// or fill them with NaN, and hand that back as filtered audio.
bool onePoleUsable(float sampleRate, float cutoffHz) {
    return std::isfinite(sampleRate) && sampleRate > 0.0f && std::isfinite(cutoffHz) && cutoffHz > 0.0f &&
           std::isfinite(1.0f / sampleRate) && std::isfinite(1.0f / (postTwoPi * cutoffHz));
}

// A corner at or above the Nyquist frequency leaves no band for the shelf to act on, and its formulas
// then give poles on or outside the unit circle: the output would grow until it is infinite. The corner
// is compared with half the rate on the rates themselves (a rounded angle can miss π by one unit), and
// the filter's poles must lie inside the unit circle.
bool shelfUsable(float sampleRate, float cornerHz, float gainDb, const ShelfCoefficients &k) {
    const float gain = std::pow(10.0f, gainDb / 40.0f);
    return std::isfinite(sampleRate) && sampleRate > 0.0f &&
           2.0 * static_cast<double>(cornerHz) < static_cast<double>(sampleRate) && std::isfinite(gain) &&
           gain > 0.0f && std::isfinite(k.b0) && std::isfinite(k.b1) && std::isfinite(k.b2) &&
           std::isfinite(k.a1) && std::isfinite(k.a2) && std::fabs(k.a2) < 1.0f &&
           std::fabs(k.a1) < 1.0f + k.a2;
}

} // namespace

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !onePoleUsable(sampleRate, cutoffHz))
        return;
    const float rc = 1.0f / (postTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float alpha = rc / (rc + dt);
    const std::size_t first = firstFiniteIndex(samples);
    if (first == samples.size())
        return;
    float previousInput = samples[first];
    float previousOutput = 0.0f;
    for (std::size_t i = first + 1; i < samples.size(); ++i) {
        const float x = samples[i];
        if (!std::isfinite(x))
            continue;
        const float y = alpha * (previousOutput + x - previousInput);
        previousInput = x;
        previousOutput = y;
        samples[i] = y;
    }
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2 || !onePoleUsable(sampleRate, cutoffHz))
        return;
    const float rc = 1.0f / (postTwoPi * cutoffHz);
    const float dt = 1.0f / sampleRate;
    const float alpha = dt / (rc + dt);
    const float keep = 1.0f - alpha;
    const std::size_t first = firstFiniteIndex(samples);
    if (first == samples.size())
        return;
    float state = samples[first];
    for (std::size_t i = first + 1; i < samples.size(); ++i) {
        if (!std::isfinite(samples[i]))
            continue;
        state = keep * state + alpha * samples[i];
        samples[i] = state;
    }
}

ShelfCoefficients highShelfCoefficients(float omega, float gainDb) {
    const float a = std::pow(10.0f, gainDb / 40.0f);
    const float s = std::sin(omega);
    const float c = std::cos(omega);
    const float alpha = s / 1.414f;
    const float k = 2.0f * std::sqrt(a) * alpha;
    const float b0 = a * ((a + 1.0f) + (a - 1.0f) * c + k);
    const float b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c);
    const float b2 = a * ((a + 1.0f) + (a - 1.0f) * c - k);
    const float a0 = (a + 1.0f) - (a - 1.0f) * c + k;
    const float a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c);
    const float a2 = (a + 1.0f) - (a - 1.0f) * c - k;
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3 || !(std::isfinite(cutoffHz) && cutoffHz > 0.0f))
        return;
    const float omega = postTwoPi * cutoffHz / sampleRate;
    const ShelfCoefficients k = highShelfCoefficients(omega, reductionDb);
    if (shelfUsable(sampleRate, cutoffHz, reductionDb, k))
        runShelf(samples, k);
}

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    // NaN fails the comparison too, so it skips the shelf.
    if (deEssAmount < 0.0f && samples.size() >= 3) {
        const float omega = postShelfOmegaNumerator / sampleRate;
        const ShelfCoefficients k = highShelfCoefficients(omega, deEssAmount);
        if (shelfUsable(sampleRate, postShelfCornerHz, deEssAmount, k))
            runShelf(samples, k);
    }
    if (smoothing)
        smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

} // namespace DuzezorEduzu::AudioPostProcessor
