#pragma once
#include <vector>

namespace DuzezorEduzu::ParaformerCif {

struct FiredTokens {
    std::vector<std::vector<float>> embeds; // one integrated vector per token
    std::vector<int> fireFrames;            // the frame each token fired at; the frame count for the tail
};

// Continuous integrate-and-fire over the frames, then one tail step of weight 0.45 over a zero frame.
// At most one token fires per step; all arithmetic in 32-bit floats. `alphas` must hold a weight for
// every frame (std::invalid_argument otherwise).
FiredTokens integrateAndFireWithFireFrames(const std::vector<std::vector<float>> &encRows,
                                           const std::vector<float> &alphas);

} // namespace DuzezorEduzu::ParaformerCif
