#pragma once
#include <bit>
#include <cstdint>
#include <string_view>

namespace DuzezorEduzu::PocketTtsConstants {

inline constexpr int audioSampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;
inline constexpr int latentDim = 32;
inline constexpr int transformerDim = 1024;
inline constexpr int vocabSize = 4001;
inline constexpr int embeddingDim = 1024;
inline constexpr int numLsdSteps = 8;
inline constexpr int condPrefillMaxTokens = 256;
// 0.7 rounded to single precision, written by its bits so no double ever stands in.
inline constexpr float temperature = std::bit_cast<float>(uint32_t{0x3F333333});
inline constexpr float eosThreshold = -4.0f;
inline constexpr int shortTextPadFrames = 3;
inline constexpr int longTextExtraFrames = 1;
inline constexpr int extraFramesAfterDetection = 2;
inline constexpr int shortTextWordThreshold = 5;
inline constexpr int preferredTokensPerChunk = 50;
inline constexpr int maxTokensPerChunk = 512;
inline constexpr int kvCacheMaxLen = 512;
// The packs' preset voice names are not known here, so there is no default preset: a synthesis
// that names no voice fails in the voice lookup instead of picking a guessed name.
inline constexpr std::string_view defaultVoice = "";
inline constexpr int voicePromptLength = 125;
inline constexpr std::string_view defaultModelsSubdirectory = "Models";

} // namespace DuzezorEduzu::PocketTtsConstants
