#pragma once
#include <algorithm>
#include <array>

namespace DuzezorEduzu::StyleTTS2Constants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopSamples = 300;
inline constexpr int tailTrimSamples = 50;
inline constexpr int defaultBertTokens = 57;
inline constexpr std::array<int, 3> bucketTokenSizes{64, 128, 256};
// The largest bucket less the leading pad id.
inline constexpr int maxPhonemeChunkChars =
    (bucketTokenSizes.empty() ? 0 : *std::max_element(bucketTokenSizes.begin(), bucketTokenSizes.end())) - 1;

// The reference mel's filter bank is built for 16 kHz although the audio it reads is 24 kHz.
inline constexpr int melFilterSampleRate = 16000;
inline constexpr int melNFFT = 2048;
inline constexpr int melWinLength = 1200;
inline constexpr int melHopLength = 300;
inline constexpr int melNMels = 80;
inline constexpr float melLogEpsilon = 1e-5f;
inline constexpr float melLogMean = -4.0f;
inline constexpr float melLogStd = 4.0f;

inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 1e-4;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rhoSchedule = 9.0;

inline constexpr float defaultAlpha = 0.3f;
inline constexpr float defaultBeta = 0.7f;
inline constexpr int styleDim = 256;
// Values below the split are the acoustic half of a style vector, the rest the prosodic half.
inline constexpr int refSplit = 128;
inline constexpr bool applyHifiganAsrShift = true;

} // namespace DuzezorEduzu::StyleTTS2Constants
