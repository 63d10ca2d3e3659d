#pragma once
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsError.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsModels.h"
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// One NeuTTS-2E request: the speaker's reference and the text become a prompt, the prefill model reads
// it, its key/value caches seed the stateful decode model, speech tokens are drawn one at a time with
// seeded top-k sampling, and the codec turns their codes into 24 kHz mono audio. Each request has its
// own state, arrays and generator; the models are only read.
class NeuTtsSynthesizer {
public:
    using SynthesisError = NeuTtsSynthesisError;

    struct Result {
        std::vector<float> samples;
        int64_t codeCount = 0; // before the codec's cap
        double prefillSeconds = 0;
        double decodeSeconds = 0;
        int64_t generatedTokens = 0; // the end token included when it was drawn
        double codecSeconds = 0;
    };

    explicit NeuTtsSynthesizer(NeuTtsModels models) : models(std::move(models)) {}

    // No defaults of its own: the caller passes every value. Errors: std::invalid_argument for a NaN
    // temperature and, with more than one slot, for one whose 1 / temperature is not a normal float
    // (both before anything is read or run), and for one under which the top-k logits weigh alike (at
    // a draw, see sampleTopK); NeuTtsPromptError, NeuTtsSynthesisError (also
    // missingOutput when a step's logits leave no token to draw), the reference file's read and JSON
    // errors, the runtime's errors.
    Result synthesize(const std::string &text, const std::string &speaker, const std::string &emotion,
                      float temperature, int topK, uint64_t seed) const;

    // One token id from k slots filled in a single pass over the logits (`excluding` skipped), weighted
    // by exp((logit - max) / temperature) and chosen with one draw of `rng`. A k below 1 counts as 1.
    // -1, without a draw, when no logit can fill a slot (all excluded, -inf or NaN). A temperature
    // that gives every filled slot the weight 1 although the slots weigh apart at temperature 1 (the
    // scaled differences underflow; an infinite or NaN temperature) is std::invalid_argument naming it.
    static int64_t sampleTopK(std::span<const float> logits, int k, float temperature,
                              std::optional<int64_t> excluding, SplitMix64 &rng);

    NeuTtsModels models;

private:
    std::vector<float> decodeCodes(const std::vector<int64_t> &codes) const;
};

// The refusal of a temperature (as written) under which the slots' weights lose their differences.
std::string neuTtsTemperatureRefusal(const std::string &temperature);

} // namespace DuzezorEduzu
