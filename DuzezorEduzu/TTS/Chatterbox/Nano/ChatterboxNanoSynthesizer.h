#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoModels.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu {

// The Chatterbox Nano road from text to speech: one-row T3 prefill and stateful decode with its own
// sampler and a speech budget, three silence tokens, then the capacity's flow and vocoder stages.
class ChatterboxNanoSynthesizer {
public:
    using Result = ChatterboxSynthesisResult;

    explicit ChatterboxNanoSynthesizer(ChatterboxNanoModels models) : models_(std::move(models)) {}

    // Fails with ChatterboxError or the error of a model prediction.
    Result synthesize(const std::string &text, float temperature, int topK, float topP,
                      float repetitionPenalty, uint64_t seed) const;

    // The sampling settings no token could be drawn with, refused with ChatterboxError naming the setting:
    // what synthesize checks before any model runs (the manager too, before it loads the models).
    static void requireSamplingSettings(float temperature, float topP, float repetitionPenalty);

    // The prefill input [1, 512, 768]: conditioning, the text rows, the speech-start row, zero after.
    std::shared_ptr<platform::coreml::MLMultiArray>
    buildPrefillEmbeds(std::span<const int64_t> textIds) const;
    // The token's speech embedding into [1, 1, 768].
    void fillStepEmbeds(platform::coreml::MLMultiArray &stepEmbeds, int token) const;

    // Picks the next speech token from one step's logits (changed in place): temperature, top-k and
    // top-p masks, repetition penalty on the survivors, then exactly one draw from rng against the
    // unnormalised weights.
    static int sample(std::span<float> logits, std::span<const int> generated, float temperature, int topK,
                      float topP, float repetitionPenalty, SplitMix64 &rng);
    // The same draw and the same logits, step by step over every logit: what sample must match, and
    // its road when a logit is NaN or the temperature's scale would make one.
    static int sampleReference(std::span<float> logits, std::span<const int> generated, float temperature,
                               int topK, float topP, float repetitionPenalty, SplitMix64 &rng);

private:
    ChatterboxNanoModels models_;
};

} // namespace DuzezorEduzu
