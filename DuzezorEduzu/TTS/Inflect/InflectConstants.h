#pragma once
#include "DuzezorEduzu/TTS/Inflect/InflectVariant.h"

#include <array>

namespace DuzezorEduzu::InflectConstants {

inline constexpr int sampleRate = 24000;
inline constexpr int hopLength = 256;
// The encoder's fixed token axis; a request holds 1 to this many tokens.
inline constexpr int encoderTokens = 512;
// Frame lengths of the decoder models, ascending.
inline constexpr std::array<int, 8> frameBuckets{256, 384, 512, 640, 768, 896, 1024, 2048};
inline constexpr int maxFrames = 2048;
inline constexpr int maxPhonemeChunkChars = 240;
inline constexpr float defaultNoiseScale = 0.667f;
inline constexpr float defaultSpeed = 1.0f;
inline constexpr double edgeFadeMs = 5.0;

// Channels of the encoder's prior outputs and of the decoder's latent.
constexpr int interChannels(InflectVariant variant) {
    return variant == InflectVariant::micro ? 192 : 128;
}

} // namespace DuzezorEduzu::InflectConstants
