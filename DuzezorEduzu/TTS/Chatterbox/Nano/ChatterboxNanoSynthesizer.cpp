#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSpeechStages.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxT3Calls.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <chrono>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace Stages = ChatterboxSpeechStages;
namespace T3 = ChatterboxT3Calls;

namespace {

namespace N = ChatterboxNanoConstants;

constexpr int64_t nanoLayerElements = int64_t{N::kvHeads} * N::maxContext * N::headDim;

} // namespace

std::shared_ptr<MLMultiArray>
ChatterboxNanoSynthesizer::buildPrefillEmbeds(std::span<const int64_t> textIds) const {
    const auto &tables = *models_.tables();
    const auto &cond = models_.voice()->condEmb;
    const std::size_t width = N::hiddenSize;
    auto embeds = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, N::prefillLength, N::hiddenSize},
                                                 MLMultiArrayDataType::Float32);
    float *position = std::copy(cond.values.begin(), cond.values.end(), embeds->dataPointer<float>());
    for (const int64_t id : textIds)
        position = std::copy_n(T3::textRow(tables.textEmb, id), width, position);
    std::copy_n(tables.speechEmb.row(N::startSpeechToken), width, position);
    return embeds;
}

void ChatterboxNanoSynthesizer::fillStepEmbeds(MLMultiArray &stepEmbeds, int token) const {
    std::copy_n(models_.tables()->speechEmb.row(token), N::hiddenSize, stepEmbeds.dataPointer<float>());
}

void ChatterboxNanoSynthesizer::requireSamplingSettings(float temperature, float topP,
                                                        float repetitionPenalty) {
    ChatterboxSampling::requireFinite("temperature", temperature);
    ChatterboxSampling::requireTemperatureScale(temperature,
                                                ChatterboxSampling::nanoTemperatureScale(temperature));
    ChatterboxSampling::requireFinite("topP", topP);
    ChatterboxSampling::requirePenalty(repetitionPenalty);
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(const std::string &text,
                                                                        float temperature, int topK,
                                                                        float topP, float repetitionPenalty,
                                                                        uint64_t seed) const {
    requireSamplingSettings(temperature, topP, repetitionPenalty);
    const auto textIds = models_.tokenizer()->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const auto &voice = *models_.voice();
    const int64_t C = voice.condEmb.rows;
    const int64_t n = static_cast<int64_t>(textIds.size());
    if (C + n + 1 > N::prefillLength)
        throw ChatterboxError::textTooLong(static_cast<int>(std::min<int64_t>(n, INT32_MAX)),
                                           static_cast<int>(N::prefillLength - 1 - C));
    const int P = static_cast<int>(C + n + 1);
    // Every sampled index must be a row of the speech table.
    const auto speechRows = static_cast<std::size_t>(models_.tables()->speechEmb.rows);
    const auto checkLogits = [&](const MLMultiArray &array) {
        const auto count = static_cast<std::size_t>(array.count());
        Stages::requireCount("`logits`", count, N::outputVocabSize);
        if (count > speechRows)
            throw ChatterboxError::processingFailed("`logits` holds " + std::to_string(count) +
                                                    " values, more than the " + std::to_string(speechRows) +
                                                    " speech embedding rows");
    };

    Result result;
    auto embeds = buildPrefillEmbeds(textIds);
    const auto prefillStart = std::chrono::steady_clock::now();
    T3::Prefill prefill = T3::runPrefill(*models_.prefill(), std::move(embeds), P);
    checkLogits(*prefill.logits);
    std::vector<float> logits = ChatterboxMLSupport::floatBuffer(*prefill.logits);
    ChatterboxSampling::requireTemperatureKeepsOrder(logits, temperature,
                                                     ChatterboxSampling::nanoTemperatureScale(temperature));
    result.prefillSeconds = Stages::secondsSince(prefillStart);

    auto state = T3::seedDecodeState(*models_.decode(), prefill, N::layerCount, nanoLayerElements);

    const auto decodeStart = std::chrono::steady_clock::now();
    SplitMix64 rng(seed);
    T3::DecodeStep step(1, N::hiddenSize);

    const int Q = static_cast<int>(voice.promptTokens.size());
    const int G = generationBudget(models_.capacity(), Q);
    const int M = std::min(N::maxContext - 1 - P, N::maxNewTokens);
    const std::vector<int> startHistory{N::startSpeechToken};
    std::vector<int> generated;
    std::vector<int> speech;
    result.generatedTokens = M;
    for (int s = 0; s < M; ++s) {
        const std::span<const int> history =
            generated.empty() ? std::span<const int>(startHistory) : generated;
        const int token = sample(logits, history, temperature, topK, topP, repetitionPenalty, rng);
        generated.push_back(token);
        if (token == N::stopSpeechToken) {
            result.generatedTokens = s + 1;
            break;
        }
        if (token < N::startSpeechToken)
            speech.push_back(token);
        if (static_cast<int>(speech.size()) > G)
            throw ChatterboxError::generationTooLong(static_cast<int>(speech.size()), G);

        fillStepEmbeds(step.embeds(), token);
        const auto outputs = step.predict(*models_.decode(), *state, P + s);
        const auto stepLogits = Stages::requireOutput(*outputs, "logits", "decode outputs missing");
        checkLogits(*stepLogits);
        logits = ChatterboxMLSupport::floatBuffer(*stepLogits);
    }
    result.decodeSeconds = Stages::secondsSince(decodeStart);
    state.reset();

    if (speech.empty())
        throw ChatterboxError::processingFailed("no speech tokens generated");
    speech.insert(speech.end(), N::silenceTokenCount, N::silenceToken);

    const Stages::Buckets buckets{flowTokenBucket(models_.capacity()), melFrameBucket(models_.capacity())};
    Stages::runFlowAndVocoder(*models_.flow(), *models_.vocoder(), voice, speech, rng, buckets, result);
    return result;
}

} // namespace DuzezorEduzu
