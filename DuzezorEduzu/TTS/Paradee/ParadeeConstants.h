#pragma once

namespace DuzezorEduzu::ParadeeConstants {

inline constexpr int sampleRate = 24000;
// 25 ms of audio per acoustic frame.
inline constexpr int samplesPerFrame = 600;
inline constexpr int maxFrames = 4000;
// In Unicode scalars; with the two boundary ids the text model sees at most 512.
inline constexpr int maxPhonemeLength = 510;
inline constexpr int prosodyChannels = 224;
inline constexpr int textChannels = 512;
inline constexpr float defaultSpeed = 1.0f;

} // namespace DuzezorEduzu::ParadeeConstants
