#pragma once
#include <span>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

// The arithmetic between the StyleTTS2 stages. Matrices are flat row-major lists: (r, c) of a
// matrix with C columns at r * C + c. Sizes that do not match the lists, negative sizes or counts,
// and style vectors of another length throw std::invalid_argument.
namespace DuzezorEduzu::StyleTTS2GlueOps {

// Frames per token from duration logits [B, T, C] (batch 0): the sum of the C sigmoids, rounded
// half away from zero, at least 1. StyleTTS2Error::invalidTensorShape for another rank.
std::vector<int> roundDurations(const platform::coreml::MLMultiArray &logits);

// The sum of the durations; std::invalid_argument for a negative one or more than INT_MAX in all.
int totalFrames(std::span<const int> durations);

struct Alignment {
    std::vector<float> matrix; // tokens x totalFrames; row i holds ones over token i's frames
    int totalFrames = 0;
};
Alignment buildAlignmentMatrix(std::span<const int> durations);

// features (channels x realN) times alignment (realN x totalFrames): channels x totalFrames.
std::vector<float> matmulAligned(std::span<const float> features, int channels, int realN,
                                 std::span<const float> alignment, int totalFrames);

std::vector<float> transposeLast2D(std::span<const float> x, int rows, int cols);

// Every channel's row one frame later: its first frame repeated, its last dropped.
std::vector<float> hifiganShift(std::span<const float> x, int channels, int frames);

// hifiganShift of matmulAligned over buildAlignmentMatrix(durations), written to `out` (channels x
// totalFrames) bit for bit, without the matrix: each frame copies its token's value, plus 0 as the
// product's sum adds it (a -0 becomes +0). Features holding an infinity or NaN, which the product
// spreads over every frame of their channel, go through the product itself.
void alignAndShift(std::span<const float> features, int channels, int realN, std::span<const int> durations,
                   std::span<float> out);

struct BlendedStyle {
    std::vector<float> ref128; // acoustic half: alpha * predicted + (1 - alpha) * reference
    std::vector<float> s128;   // prosodic half: beta * predicted + (1 - beta) * reference
};
// Both vectors must hold StyleTTS2Constants::styleDim values.
BlendedStyle blendStyle(std::span<const float> sPred256, std::span<const float> refS256, float alpha, float beta);

} // namespace DuzezorEduzu::StyleTTS2GlueOps
