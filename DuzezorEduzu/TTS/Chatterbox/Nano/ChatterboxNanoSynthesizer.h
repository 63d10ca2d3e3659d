#pragma once
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <span>

namespace DuzezorEduzu {

// The Chatterbox Nano road from text to speech tokens.
class ChatterboxNanoSynthesizer {
public:
    // Picks the next speech token from one step's logits (changed in place): temperature, top-k and
    // top-p masks, repetition penalty on the survivors, then exactly one draw from rng against the
    // unnormalised weights.
    static int sample(std::span<float> logits, std::span<const int> generated, float temperature, int topK,
                      float topP, float repetitionPenalty, SplitMix64 &rng);
};

} // namespace DuzezorEduzu
