#pragma once
#include <array>
#include <cstdint>

namespace DuzezorEduzu::ParaformerConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr int featureDim = 560;
inline constexpr int encoderDim = 512;
inline constexpr std::array<int, 5> encoderBuckets = {128, 256, 512, 1024, 1800};
inline constexpr int decoderEncFrames = 512;
inline constexpr int decoderMaxTokens = 128;
inline constexpr int blankId = 0;
inline constexpr int sosId = 1;
inline constexpr int eosId = 2;
inline constexpr float cifThreshold = 1.0f;
inline constexpr float cifTailThreshold = 0.45f;

// The first bucket holding the frames; the largest when none does (so never below 128).
int pickEncoderBucket(int64_t forFrames);

} // namespace DuzezorEduzu::ParaformerConfig
