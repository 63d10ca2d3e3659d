#pragma once
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <span>

namespace DuzezorEduzu {

// The multilingual Chatterbox road from text to speech tokens.
class ChatterboxSynthesizer {
public:
    // Picks the next speech token from one step's guided logits (changed in place): repetition
    // penalty, temperature, softmax, min-p, top-p, then exactly one draw from rng.
    static int sample(std::span<float> logits, std::span<const int> generated, float temperature,
                      float repetitionPenalty, float minP, float topP, SplitMix64 &rng);
};

} // namespace DuzezorEduzu
