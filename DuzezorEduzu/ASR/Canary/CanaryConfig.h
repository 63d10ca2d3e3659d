#pragma once
#include <array>
#include <cstdint>

namespace DuzezorEduzu::CanaryConfig {

inline constexpr int sampleRate = 16000;
// One model window, 15 s; the preprocessor input has exactly this length.
inline constexpr int maxSamples = 240000;
inline constexpr double chunkOverlapSeconds = 3.0;
inline constexpr int chunkOverlapSamples = 48000;
inline constexpr int melDim = 128;
inline constexpr int melFrames = 1501;
// Channels of an encoder frame, and the width of the decoder's hidden state.
inline constexpr int encoderHidden = 1024;
inline constexpr int encoderFrames = 188;
// Decoder sequence length when the decoder does not declare one.
inline constexpr int maxDecoderSteps = 128;
inline constexpr int vocabSize = 16384;
inline constexpr int eosId = 3;
inline constexpr int padId = 2;
inline constexpr int bosId = 4;
// English transcription with punctuation and capitalisation.
inline constexpr std::array<int32_t, 10> promptEnTranscribePnc{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};

} // namespace DuzezorEduzu::CanaryConfig
