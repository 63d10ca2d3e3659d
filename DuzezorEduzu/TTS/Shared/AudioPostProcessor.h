#pragma once
#include <span>

namespace DuzezorEduzu::AudioPostProcessor {

// In-place filters over mono samples; all arithmetic is single precision. A NaN or infinite sample is
// left as it is and the filters run over the others as if it were absent. Finite samples give finite
// results: a step that overflows single precision (full-scale samples of opposite signs) is redone in
// double and held at the largest finite value. A filter whose rate, corner or
// gain has no meaning (NaN, infinite, 0 or below for a rate or corner, a gain whose terms overflow, a
// shelf corner at or above half the rate) leaves the samples unchanged.

// One-pole high-pass. Fewer than two samples are left alone.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
// One-pole low-pass. Fewer than two samples are left alone.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);
// High shelf above `cutoffHz`: a negative `reductionDb` lowers the band, a positive one raises it.
// Fewer than three samples are left alone.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);

// High-pass at 80 Hz; then, only for a negative `deEssAmount` and at least three samples, the
// 6000 Hz shelf of that many decibels; then, with `smoothing`, a low-pass at 10000 Hz.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

// The shelf's biquad, already divided by a0.
struct ShelfCoefficients {
    float b0, b1, b2, a1, a2;
};
// `omega` is the corner in radians per sample. Refuses (std::invalid_argument) an omega outside (0, π)
// and a gain whose shelf overflows or is not stable.
ShelfCoefficients highShelfCoefficients(float omega, float gainDb);

} // namespace DuzezorEduzu::AudioPostProcessor
