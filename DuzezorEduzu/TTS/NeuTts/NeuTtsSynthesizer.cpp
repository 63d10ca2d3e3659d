#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsArrays.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsPrompt.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

using NeuTtsClock = std::chrono::steady_clock;

double neuTtsSecondsSince(NeuTtsClock::time_point start) {
    return std::chrono::duration<double>(NeuTtsClock::now() - start).count();
}

std::shared_ptr<MLMultiArray> neuTtsIntArray(std::vector<int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Int32);
}

// The named output as an array, or missingOutput(reported). Every model output is read here: a NaN or
// infinite value is refused naming the output, before a cache, a draw or the samples carry it on.
std::shared_ptr<MLMultiArray> neuTtsOutput(const platform::coreml::MLFeatureProvider &outputs,
                                           const std::string &name, const std::string &reported,
                                           OutputValues allowed = OutputValues::finite) {
    const FiniteOutputReader reader(outputs, [&](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw NeuTtsSynthesisError::missingOutput(reported);
        throw NeuTtsSynthesisError::missingOutput(name + " (" + refusal.text + ")");
    });
    // The counts each caller reads are compared where it reads them, naming the output.
    return reader.array(name, 0, allowed);
}

} // namespace

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string &text, const std::string &speaker,
                                                        const std::string &emotion, float temperature,
                                                        int topK, uint64_t seed) const {
    // A NaN temperature weighs every slot NaN, so each draw would fall back to slot 0's token: speech
    // from tokens nobody chose, reported as success. Zero, negative and infinite values have a meaning.
    if (std::isnan(temperature))
        throw std::invalid_argument("NeuTTS temperature must be a number, not NaN");
    // Every draw scales the differences between its slots by 1 / temperature in float. Past the normal
    // float range (an infinite or near-FLT_MAX temperature) that scale erases them whatever the logits
    // are: refused before any model runs. Smaller scales are checked against the logits at each draw.
    if (topK > 1 && !std::isnormal(1.0f / std::max(temperature, 1e-6f)))
        throw std::invalid_argument(neuTtsTemperatureRefusal(platform::sys::numberText(temperature)));
    const auto presets = NeuTtsConstants::presetSpeakers();
    if (std::find(presets.begin(), presets.end(), speaker) == presets.end())
        throw NeuTtsPromptError::unknownSpeaker(speaker);
    const auto reference = NeuTtsPrompt::SpeakerReference::fromJsonText(
        readFileContents(NeuTtsModels::speakerReferencePath(models.repoDir, speaker)));

    const NeuTtsBpeTokenizer &tokenizer = *models.tokenizer;
    const std::vector<int64_t> prompt = NeuTtsPrompt::buildIds(tokenizer, text, reference, emotion);
    const auto promptLength = static_cast<int64_t>(prompt.size());
    const int64_t endId = NeuTtsPrompt::special(tokenizer, NeuTtsPrompt::speechGenerationEnd);
    const int64_t vocabularySize = tokenizer.idCount();

    Result result;
    const auto prefillStart = NeuTtsClock::now();
    auto inputIds = neuTtsIntArray({1, NeuTtsConstants::prefillLength});
    std::transform(prompt.begin(), prompt.end(), inputIds->dataPointer<int32_t>(),
                   [](int64_t id) { return static_cast<int32_t>(id); });
    auto inputLength = neuTtsIntArray({1});
    inputLength->dataPointer<int32_t>()[0] = static_cast<int32_t>(promptLength);
    const auto prefillOutputs = models.prefill->prediction(
        platform::coreml::MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"input_ids", inputIds}, {"input_len", inputLength}}));
    const std::string prefillNames = "logits_last/kv_k/kv_v";
    const auto logitsLast =
        neuTtsOutput(*prefillOutputs, "logits_last", prefillNames, OutputValues::finiteOrMinusInfinity);
    const auto kvK = neuTtsOutput(*prefillOutputs, "kv_k", prefillNames);
    const auto kvV = neuTtsOutput(*prefillOutputs, "kv_v", prefillNames);
    result.prefillSeconds = neuTtsSecondsSince(prefillStart);

    NeuTtsArrays::requireValues(*logitsLast, vocabularySize, "logits_last");
    const auto state = models.decode->makeState();
    NeuTtsArrays::seedState(*state, *kvK, *kvV, models.context);

    const auto decodeStart = NeuTtsClock::now();
    SplitMix64 rng(seed);
    std::vector<float> logits = NeuTtsArrays::floatBuffer(*logitsLast);

    std::vector<int64_t> generated;
    const auto draw = [&](const char *output) {
        const bool early = generated.size() < static_cast<std::size_t>(NeuTtsConstants::minNewTokens);
        const int64_t token =
            sampleTopK(logits, topK, temperature, early ? std::optional<int64_t>(endId) : std::nullopt, rng);
        // No slot was filled: every allowed logit is -inf or NaN. The -1 would go into the decode model
        // as a token id and generation would run on to the context limit on garbage.
        if (token < 0)
            throw SynthesisError::missingOutput(std::string(output) + " (no finite value to draw)");
        generated.push_back(token);
        return token;
    };
    // The last decode step runs two below the model's context; its logits would be for a position the
    // cache lacks.
    const int64_t lastPosition = models.context - 2;
    if (promptLength <= lastPosition && draw("logits_last") != endId) {
        auto stepId = neuTtsIntArray({1, 1});
        auto stepPosition = neuTtsIntArray({1});
        const platform::coreml::MLDictionaryFeatureProvider stepInputs(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{{"input_ids", stepId},
                                                                 {"cur_len", stepPosition}});
        for (int64_t position = promptLength;; ++position) {
            stepId->dataPointer<int32_t>()[0] = static_cast<int32_t>(generated.back());
            stepPosition->dataPointer<int32_t>()[0] = static_cast<int32_t>(position);
            const auto stepOutputs = models.decode->prediction(stepInputs, *state);
            const auto stepLogits =
                neuTtsOutput(*stepOutputs, "logits", "logits", OutputValues::finiteOrMinusInfinity);
            NeuTtsArrays::requireValues(*stepLogits, vocabularySize, "logits");
            logits = NeuTtsArrays::floatBuffer(*stepLogits);
            if (position == lastPosition || draw("logits") == endId)
                break;
        }
    }
    result.decodeSeconds = neuTtsSecondsSince(decodeStart);
    result.generatedTokens = static_cast<int64_t>(generated.size());

    const std::vector<int64_t> codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (codes.empty())
        throw SynthesisError::noSpeechGenerated();
    result.codeCount = static_cast<int64_t>(codes.size());

    const auto codecStart = NeuTtsClock::now();
    result.samples = decodeCodes(codes);
    result.codecSeconds = neuTtsSecondsSince(codecStart);
    return result;
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<int64_t> &codes) const {
    const auto count = std::min<std::size_t>(codes.size(), NeuTtsConstants::maxCodecCodes);
    auto input = neuTtsIntArray({1, static_cast<int64_t>(count)});
    std::transform(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(count),
                   input->dataPointer<int32_t>(), [](int64_t code) { return static_cast<int32_t>(code); });
    const auto outputs = models.codec->prediction(platform::coreml::MLDictionaryFeatureProvider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"codes", input}}));
    auto samples = NeuTtsArrays::floatBuffer(*neuTtsOutput(*outputs, "audio", "audio"));
    // Codes in, no sound out: a broken codec, never silence reported as speech.
    if (samples.empty())
        throw NeuTtsSynthesisError::missingOutput("audio (`audio` holds no samples for " +
                                                  std::to_string(count) + " codes)");
    return samples;
}

} // namespace DuzezorEduzu
