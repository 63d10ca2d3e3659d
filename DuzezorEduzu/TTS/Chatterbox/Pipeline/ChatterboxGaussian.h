#pragma once
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <span>

// The normal draws of the Chatterbox flow and vocoder noise.
namespace DuzezorEduzu::ChatterboxGaussian {

// One value from two draws u1, u2: sqrt(-2 ln max(u1, 1e-12)) * cos(2 pi u2), in double, as a float.
float next(SplitMix64 &rng);

// values.size() successive next() values. SplitMix64's k-th draw depends only on the seed and k, so
// large fills are split across threads and still give exactly the sequential values.
void fill(std::span<float> values, SplitMix64 &rng);

} // namespace DuzezorEduzu::ChatterboxGaussian
