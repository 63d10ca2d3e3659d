#pragma once
#include <array>
#include <cstdint>

namespace DuzezorEduzu::SenseVoiceConfig {

inline constexpr int sampleRate = 16000;
inline constexpr float waveformScale = 32768.0f;
inline constexpr int featureDim = 560;
inline constexpr std::array<int, 5> buckets = {128, 256, 512, 1024, 1800};
inline constexpr int maxFrames = 1800;
inline constexpr int numQueryTokens = 4;
inline constexpr int blankId = 0;
inline constexpr int32_t defaultLanguage = 0;
inline constexpr int32_t defaultTextNorm = 15;

// The first bucket holding the frames; 1800 when none does.
int pickBucket(int64_t forFrames);

} // namespace DuzezorEduzu::SenseVoiceConfig
