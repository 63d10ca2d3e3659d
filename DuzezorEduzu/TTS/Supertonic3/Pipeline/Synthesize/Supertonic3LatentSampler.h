#pragma once
#include <functional>
#include <vector>

namespace DuzezorEduzu {

// Sizes the latent from the predicted durations and fills it with Gaussian noise.
namespace Supertonic3LatentSampler {

struct Dims {
    int bsz = 0;
    int channels = 0;
    int length = 0;
};

struct Latent {
    std::vector<float> noisyLatent; // bsz x channels x length, row-major
    std::vector<float> latentMask;  // bsz x length, 1 or 0
    Dims dims;
};

// A uniform float in [0, 1).
using UniformSource = std::function<float()>;

// The latent's sizes for these durations, drawing nothing.
Dims latentDims(const std::vector<float> &durations, int sampleRate, int baseChunkSize, int chunkCompress,
                int latentDim);

// Lengths in frames of baseChunkSize x chunkCompress samples, the longest duration setting the width;
// each row's noise is zeroed and masked beyond its own length; a duration of 0 or below has no frame.
// Two draws per value (Box-Muller, cosine branch only). The caller keeps the sizes positive and each
// duration x sampleRate below 2^31.
Latent sampleNoisyLatent(const std::vector<float> &durations, int sampleRate, int baseChunkSize,
                         int chunkCompress, int latentDim, const UniformSource &rng);

// lengths.size() rows of maxLen: min(length, maxLen) ones, then zeros.
std::vector<float> mask(const std::vector<int> &lengths, int maxLen);

} // namespace Supertonic3LatentSampler

} // namespace DuzezorEduzu
