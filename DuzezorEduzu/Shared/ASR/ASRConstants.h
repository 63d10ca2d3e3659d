#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace DuzezorEduzu {

/// Token id -> vocabulary piece.
using Vocabulary = std::unordered_map<int, std::string>;

/// Constants of the Parakeet TDT models and three pure helpers.
namespace ASRConstants {

inline constexpr int sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
inline constexpr int maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr double highWERThreshold = 0.15;
inline constexpr std::array<int, 3> punctuationTokens{7883, 7956, 8020};
/// The word-start marker of vocabulary pieces, U+2581.
inline constexpr std::string_view sentencePieceWordBoundary = "\xE2\x96\x81";
inline constexpr int standardOverlapFrames = 25;
inline constexpr int duplicateFrameTolerance = 25;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;

/// ".", "?", "!" and their full-width forms.
const std::set<std::string> &sentenceFinalPunctuation();

/// Encoder frames covering `samples`: ceil(samples / 1280); none below one sample.
std::int64_t calculateEncoderFrames(std::int64_t samples);

/// rate x 0.3, truncated (4800 at 16 kHz); none for a rate below 1.
std::int64_t minimumRequiredSamples(std::int64_t forSampleRate);

/// Ids whose piece, without one leading marker (or else one leading space), is a sentence-final mark.
std::set<int> punctuationTokenIds(const Vocabulary &in);

} // namespace ASRConstants
} // namespace DuzezorEduzu
