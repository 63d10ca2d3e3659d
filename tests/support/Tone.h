#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// Sine tone of `frames` samples.
std::vector<float> makeTone(double frequency, double sampleRate, size_t frames, float amplitude = 0.5f);
std::vector<float> makeSilence(size_t frames);
// Reproducible uniform noise in [-amplitude, amplitude].
std::vector<float> makeNoise(size_t frames, uint32_t seed = 1, float amplitude = 0.5f);
// Two speakers taking 2.5 s turns at 16 kHz (tones of 1550 and 700 Hz, each turn ending in a pause).
std::vector<float> makeTwoSpeakerTurns(size_t seconds);
// Root mean square of a range.
double rms(const float *samples, size_t count);

} // namespace testsupport
