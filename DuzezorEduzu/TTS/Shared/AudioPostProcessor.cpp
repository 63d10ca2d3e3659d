#include "DuzezorEduzu/TTS/Shared/AudioPostProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu::AudioPostProcessor {

namespace {

constexpr float postTwoPi = 6.2831855f;
constexpr float postPi = 3.1415927f;
// 2π · 6000 Hz, the de-essing corner of the post-processing chain.
constexpr float postShelfOmegaNumerator = 37699.11f;
constexpr float postShelfCornerHz = 6000.0f;

// A step's result in single precision where it is finite. Near full scale a sum or a difference of
// finite samples (+FLT_MAX then -FLT_MAX) overflows; the step is then redone in double and held at the
// largest finite single, so no infinity or NaN enters a filter's state or the output.
float heldFinite(double value) {
    constexpr double most = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(value, -most, most));
}

// The filters below see the finite samples only: a NaN or infinite one stays where it is, unchanged,
// and never enters a filter's state, where it would spread to every later sample.
void runShelf(std::span<float> samples, const ShelfCoefficients &k) {
    float z1 = 0.0f;
    float z2 = 0.0f;
    for (float &sample : samples) {
        const float x = sample;
        if (!std::isfinite(x))
            continue;
        float y = k.b0 * x + z1;
        float nextZ1 = z2 + k.b1 * x - k.a1 * y;
        float nextZ2 = k.b2 * x - k.a2 * y;
        if (!std::isfinite(y) || !std::isfinite(nextZ1) || !std::isfinite(nextZ2)) {
            const double wideX = x;
            const double wideY = static_cast<double>(k.b0) * wideX + static_cast<double>(z1);
            y = heldFinite(wideY);
            nextZ1 = heldFinite(static_cast<double>(z2) + static_cast<double>(k.b1) * wideX -
                                static_cast<double>(k.a1) * wideY);
            nextZ2 = heldFinite(static_cast<double>(k.b2) * wideX - static_cast<double>(k.a2) * wideY);
        }
        z1 = nextZ1;
        z2 = nextZ2;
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
// then give poles on or outside the unit circle: the output would grow until it is infinite. The shelf
// is made only with its poles inside the unit circle and every coefficient finite.
std::optional<ShelfCoefficients> stableShelf(float omega, float gainDb) {
    const float a = std::pow(10.0f, gainDb / 40.0f);
    if (!(omega > 0.0f && omega < postPi) || !std::isfinite(a) || !(a > 0.0f))
        return std::nullopt;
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
    const ShelfCoefficients shelf{b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    if (!std::isfinite(shelf.b0) || !std::isfinite(shelf.b1) || !std::isfinite(shelf.b2) ||
        !std::isfinite(shelf.a1) || !std::isfinite(shelf.a2) || !(std::fabs(shelf.a2) < 1.0f) ||
        !(std::fabs(shelf.a1) < 1.0f + shelf.a2))
        return std::nullopt;
    return shelf;
}

// The shelf of a corner below half the rate (compared on the rates themselves: a rounded angle can miss π
// by one unit), or nothing.
std::optional<ShelfCoefficients> shelfAt(float sampleRate, float cornerHz, float omega, float gainDb) {
    if (!(std::isfinite(sampleRate) && sampleRate > 0.0f &&
          2.0 * static_cast<double>(cornerHz) < static_cast<double>(sampleRate)))
        return std::nullopt;
    return stableShelf(omega, gainDb);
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
        float y = alpha * (previousOutput + x - previousInput);
        if (!std::isfinite(y))
            y = heldFinite(static_cast<double>(alpha) * (static_cast<double>(previousOutput) +
                                                         static_cast<double>(x) -
                                                         static_cast<double>(previousInput)));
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
        const float next = keep * state + alpha * samples[i];
        state = std::isfinite(next) ? next
                                    : heldFinite(static_cast<double>(keep) * static_cast<double>(state) +
                                                 static_cast<double>(alpha) * static_cast<double>(samples[i]));
        samples[i] = state;
    }
}

ShelfCoefficients highShelfCoefficients(float omega, float gainDb) {
    if (const auto k = stableShelf(omega, gainDb))
        return *k;
    const platform::sys::NumberCheck check("highShelfCoefficients",
                                           [](const std::string &message) { throw std::invalid_argument(message); });
    check.inRange(omega, 0.0f, postPi, "omega");
    check.finite(gainDb, "gainDb");
    check.refuse("gainDb", platform::sys::numberText(gainDb),
                 "a gain whose shelf is stable at omega " + platform::sys::numberText(omega));
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3 || !(std::isfinite(cutoffHz) && cutoffHz > 0.0f))
        return;
    if (const auto k = shelfAt(sampleRate, cutoffHz, postTwoPi * cutoffHz / sampleRate, reductionDb))
        runShelf(samples, *k);
}

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, 80.0f);
    // NaN fails the comparison too, so it skips the shelf.
    if (deEssAmount < 0.0f && samples.size() >= 3) {
        if (const auto k =
                shelfAt(sampleRate, postShelfCornerHz, postShelfOmegaNumerator / sampleRate, deEssAmount))
            runShelf(samples, *k);
    }
    if (smoothing)
        smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

} // namespace DuzezorEduzu::AudioPostProcessor
