#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSpeechStages.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxT3Calls.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace Stages = ChatterboxSpeechStages;
namespace T3 = ChatterboxT3Calls;

namespace {

namespace K = ChatterboxConstants;

constexpr int64_t multilingualLayerElements = int64_t{2} * K::kvHeads * K::maxContext * K::headDim;
constexpr std::size_t multilingualLogits = 2 * static_cast<std::size_t>(K::outputVocabSize);

void multilingualAddRow(float *destination, const float *row, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        destination[i] += row[i];
}

} // namespace

std::shared_ptr<MLMultiArray>
ChatterboxSynthesizer::buildPrefillEmbeds(std::span<const int64_t> textIds) const {
    const auto &tables = *models_.tables;
    const auto &cond = models_.voice->condEmb;
    const std::size_t width = K::hiddenSize;
    auto embeds = std::make_shared<MLMultiArray>(std::vector<int64_t>{2, K::prefillLength, K::hiddenSize},
                                                 MLMultiArrayDataType::Float32);
    std::vector<float> speechStart(tables.speechEmb().row(K::startSpeechToken),
                                   tables.speechEmb().row(K::startSpeechToken) + width);
    multilingualAddRow(speechStart.data(), tables.speechPos().row(0), width);

    for (int guidanceRow = 0; guidanceRow < 2; ++guidanceRow) {
        float *position =
            embeds->dataPointer<float>() + static_cast<std::size_t>(guidanceRow) * K::prefillLength * width;
        position = std::copy(cond.values.begin(), cond.values.end(), position);
        for (std::size_t j = 0; j < textIds.size(); ++j, position += width) {
            const float *text = T3::textRow(tables.textEmb(), textIds[j]);
            if (guidanceRow == 0)
                std::copy_n(text, width, position);
            multilingualAddRow(position, tables.textPos().row(static_cast<int64_t>(j)), width);
        }
        position = std::copy(speechStart.begin(), speechStart.end(), position);
        std::copy(speechStart.begin(), speechStart.end(), position);
    }
    return embeds;
}

void ChatterboxSynthesizer::fillStepEmbeds(MLMultiArray &stepEmbeds, int token, int step) const {
    const auto &tables = *models_.tables;
    const std::size_t width = K::hiddenSize;
    float *rows = stepEmbeds.dataPointer<float>();
    const float *speech = tables.speechEmb().row(token);
    // In 64 bits: the last int step has no next position, and must not wrap to a negative one.
    const float *position = tables.speechPos().row(int64_t{step} + 1);
    for (std::size_t i = 0; i < width; ++i)
        rows[i] = speech[i] + position[i];
    std::copy_n(rows, width, rows + width);
}

namespace {

// The alignment outputs hold heads of 1024 columns; `blocks` of them must be there for the columns read.
std::size_t chatterboxAlignColumns(std::span<const float> values, int contextLen, std::size_t blocks) {
    const platform::sys::NumberCheck check("ChatterboxSynthesizer alignment", [](const std::string &message) {
        throw ChatterboxError::processingFailed(message);
    });
    const auto columns = static_cast<std::size_t>(check.inRange(contextLen, 0, 1024, "contextLen"));
    Stages::requireCount("the alignment", values.size(), (blocks - 1) * 1024 + columns);
    return columns;
}

// The mean of one key position over the three heads from their float sum. The outputs are only known to
// be finite: three near the float range overflow that sum, so it is then taken again in double, where
// it cannot, and the mean of finite values is finite.
float chatterboxHeadMean(float sum, float first, float second, float third) {
    if (std::isfinite(sum))
        return sum / 3;
    return static_cast<float>((static_cast<double>(first) + second + third) / 3);
}

} // namespace

std::vector<std::vector<float>> ChatterboxSynthesizer::prefillAlignRows(std::span<const float> alignAttn,
                                                                        int contextLen) {
    const std::size_t columns = chatterboxAlignColumns(alignAttn, contextLen, 6);
    std::vector<std::vector<float>> rows(2, std::vector<float>(columns));
    for (std::size_t r = 0; r < 2; ++r)
        for (std::size_t k = 0; k < columns; ++k) {
            const float first = alignAttn[k + 1024 * r];
            const float second = alignAttn[2048 + k + 1024 * r];
            const float third = alignAttn[4096 + k + 1024 * r];
            float sum = 0;
            sum += first;
            sum += second;
            sum += third;
            rows[r][k] = chatterboxHeadMean(sum, first, second, third);
        }
    return rows;
}

std::vector<float> ChatterboxSynthesizer::decodeAlignRow(std::span<const float> values, int contextLen) {
    std::vector<float> row(chatterboxAlignColumns(values, contextLen, 3));
    for (std::size_t k = 0; k < row.size(); ++k)
        row[k] = chatterboxHeadMean(values[k] + values[k + 1024] + values[k + 2048], values[k],
                                    values[k + 1024], values[k + 2048]);
    return row;
}

void ChatterboxSynthesizer::requireSamplingSettings(float cfgWeight, float temperature,
                                                    float repetitionPenalty, float minP, float topP) {
    ChatterboxSampling::requireFinite("cfgWeight", cfgWeight);
    ChatterboxSampling::requireFinite("temperature", temperature);
    ChatterboxSampling::requireTemperatureScale(
        temperature, ChatterboxSampling::multilingualTemperatureScale(temperature));
    ChatterboxSampling::requirePenalty(repetitionPenalty);
    ChatterboxSampling::requireMinP(minP);
    ChatterboxSampling::requireFinite("topP", topP);
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string &text,
                                                                const std::string &language, float cfgWeight,
                                                                float temperature, float repetitionPenalty,
                                                                float minP, float topP, uint64_t seed) const {
    const std::string code = platform::text::UnicodeText::lowercased(language);
    if (!K::supportedLanguages().contains(code))
        throw ChatterboxError::unsupportedLanguage(code);
    requireSamplingSettings(cfgWeight, temperature, repetitionPenalty, minP, topP);

    const auto encoded = models_.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
    std::vector<int64_t> textIds;
    textIds.reserve(encoded.size() + 2);
    textIds.push_back(K::startTextToken);
    textIds.insert(textIds.end(), encoded.begin(), encoded.end());
    textIds.push_back(K::stopTextToken);

    const auto &voice = *models_.voice;
    const int64_t C = voice.condEmb.rows;
    const int64_t n = static_cast<int64_t>(textIds.size());
    if (C + n + 2 > K::prefillLength)
        throw ChatterboxError::textTooLong(static_cast<int>(std::min<int64_t>(n, INT32_MAX)),
                                           static_cast<int>(K::prefillLength - 2 - C));
    const int P = static_cast<int>(C + n + 2);

    Result result;
    auto embeds = buildPrefillEmbeds(textIds);
    const auto prefillStart = std::chrono::steady_clock::now();
    T3::Prefill prefill = T3::runPrefill(*models_.prefill, std::move(embeds), P);
    const auto alignArray = Stages::requireOutput(*prefill.outputs, "align_attn", "prefill outputs missing");
    // The model contract's sizes, checked before anything is read from them.
    Stages::requireOutputCount("logits", static_cast<std::size_t>(prefill.logits->count()),
                               multilingualLogits);
    Stages::requireOutputCount("align_attn", static_cast<std::size_t>(alignArray->count()), 3 * 2 * 1024);
    std::vector<float> logits = ChatterboxMLSupport::floatBuffer(*prefill.logits);
    const std::vector<float> prefillAlign = ChatterboxMLSupport::floatBuffer(*alignArray);
    result.prefillSeconds = Stages::secondsSince(prefillStart);

    auto state = T3::seedDecodeState(*models_.decode, prefill, K::layerCount, multilingualLayerElements);

    const auto decodeStart = std::chrono::steady_clock::now();
    SplitMix64 rng(seed);
    ChatterboxAlignmentAnalyzer analyzer(static_cast<int>(C), static_cast<int>(C + n), K::stopSpeechToken);
    std::vector<std::vector<float>> alignRows = prefillAlignRows(prefillAlign, P);

    T3::DecodeStep step(2, K::hiddenSize);

    std::vector<int> generated{K::startSpeechToken};
    std::vector<int> speech;
    std::vector<float> guided(K::outputVocabSize);
    const int M = std::min(K::maxContext - 1 - P, K::maxNewTokens);
    result.generatedTokens = M;
    for (int s = 0; s < M; ++s) {
        std::fill(guided.begin(), guided.end(), 0.0f);
        const std::size_t guidedCount =
            std::min<std::size_t>(K::outputVocabSize, logits.size() - K::outputVocabSize);
        const float *c = logits.data();
        const float *u = logits.data() + K::outputVocabSize;
        for (std::size_t i = 0; i < guidedCount; ++i) {
            const float difference = c[i] - u[i];
            guided[i] = c[i] + cfgWeight * difference;
            // A finite weight can still carry a finite logit past the float range.
            if (std::isfinite(difference) && std::isfinite(c[i]) && !std::isfinite(guided[i]))
                throw ChatterboxError::processingFailed("cfgWeight " + platform::sys::numberText(cfgWeight) +
                                                        " carries the guided logits past the float range");
        }
        if (s == 0)
            ChatterboxSampling::requireTemperatureKeepsOrder(
                guided, temperature, ChatterboxSampling::multilingualTemperatureScale(temperature));
        analyzer.step(guided, alignRows, generated.back());
        const int token = sample(guided, generated, temperature, repetitionPenalty, minP, topP, rng);
        generated.push_back(token);
        if (token == K::stopSpeechToken) {
            result.generatedTokens = s + 1;
            break;
        }
        if (token < K::startSpeechToken)
            speech.push_back(token);

        fillStepEmbeds(step.embeds(), token, s);
        const auto outputs = step.predict(*models_.decode, *state, P + s);
        const auto stepLogits = Stages::requireOutput(*outputs, "logits", "decode outputs missing");
        const auto stepAlign = Stages::requireOutput(*outputs, "align_attn", "decode outputs missing");
        Stages::requireOutputCount("logits", static_cast<std::size_t>(stepLogits->count()),
                                   multilingualLogits);
        Stages::requireOutputCount("align_attn", static_cast<std::size_t>(stepAlign->count()), 3 * 1024);
        logits = ChatterboxMLSupport::floatBuffer(*stepLogits);
        alignRows.assign(1, decodeAlignRow(ChatterboxMLSupport::floatBuffer(*stepAlign), P + s + 1));
    }
    result.decodeSeconds = Stages::secondsSince(decodeStart);
    state.reset();

    if (speech.empty())
        throw ChatterboxError::processingFailed("no speech tokens generated");
    const int S = static_cast<int>(speech.size());
    const int Q = static_cast<int>(voice.promptTokens.size());
    if (S + Q > K::flowTokenBucket)
        throw ChatterboxError::generationTooLong(S, K::flowTokenBucket - Q);

    const Stages::Buckets buckets{K::flowTokenBucket, K::melFrameBucket};
    Stages::runFlowAndVocoder(*models_.flow, *models_.vocoder, voice, speech, rng, buckets, result);
    return result;
}

} // namespace DuzezorEduzu
