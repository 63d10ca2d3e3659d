#pragma once
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <cstdint>
#include <vector>

namespace DuzezorEduzu {

// The diffusion sampler's Gaussian noise: Box-Muller over SplitMix64 with 53-bit uniforms, keeping
// only the cosine half, so every value costs two draws.
struct StyleTTS2NoiseSource {
    // Seed 0 would start SplitMix64 from its weakest state; it stands for this one instead.
    static constexpr uint64_t zeroSeedReplacement = 0xDEADBEEFCAFEBABEULL;

    uint64_t state = zeroSeedReplacement;

    explicit StyleTTS2NoiseSource(uint64_t seed) : state(seed == 0 ? zeroSeedReplacement : seed) {}

    float nextGaussian();
    // `count` successive nextGaussian() values. Throws std::invalid_argument for a negative count.
    std::vector<float> nextGaussianArray(int count);
};

} // namespace DuzezorEduzu
