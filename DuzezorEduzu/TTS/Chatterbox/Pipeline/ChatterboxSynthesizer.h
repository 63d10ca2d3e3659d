#pragma once
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModels.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu {

// The multilingual Chatterbox road from text to speech: guided T3 prefill and stateful decode with the
// alignment analyzer and the sampler, then the flow and vocoder stages. Holds no mutable state; each
// call makes its own decode state, step arrays and generator.
class ChatterboxSynthesizer {
public:
    using Result = ChatterboxSynthesisResult;

    explicit ChatterboxSynthesizer(ChatterboxModels models) : models_(std::move(models)) {}

    // Fails with ChatterboxError or the error of a model prediction.
    Result synthesize(const std::string &text, const std::string &language, float cfgWeight,
                      float temperature, float repetitionPenalty, float minP, float topP,
                      uint64_t seed) const;

    // The sampling settings no token could be drawn with, refused with ChatterboxError naming the setting:
    // what synthesize checks before any model runs (the manager too, before it loads the models).
    static void requireSamplingSettings(float cfgWeight, float temperature, float repetitionPenalty,
                                        float minP, float topP);

    // The prefill input [2, 256, 1024]: conditioning, text rows (row 1 without the text embedding) and
    // the speech-start vector twice, zero after.
    std::shared_ptr<platform::coreml::MLMultiArray>
    buildPrefillEmbeds(std::span<const int64_t> textIds) const;
    // The token's speech embedding plus speech position s + 1, into both rows of [2, 1, 1024].
    void fillStepEmbeds(platform::coreml::MLMultiArray &stepEmbeds, int token, int step) const;

    // The mean over the three heads of the last two prefill query positions, contextLen columns each.
    static std::vector<std::vector<float>> prefillAlignRows(std::span<const float> alignAttn, int contextLen);
    // The mean over the three heads of one decode step, contextLen columns.
    static std::vector<float> decodeAlignRow(std::span<const float> values, int contextLen);

    // Picks the next speech token from one step's guided logits (changed in place): repetition
    // penalty, temperature, softmax, min-p, top-p, then exactly one draw from rng.
    static int sample(std::span<float> logits, std::span<const int> generated, float temperature,
                      float repetitionPenalty, float minP, float topP, SplitMix64 &rng);

private:
    ChatterboxModels models_;
};

} // namespace DuzezorEduzu
