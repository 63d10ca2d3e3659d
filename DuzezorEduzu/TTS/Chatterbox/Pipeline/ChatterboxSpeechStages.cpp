#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSpeechStages.h"

#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxGaussian.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxMLSupport.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace DuzezorEduzu::ChatterboxSpeechStages {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr int stageMelBins = 80;

std::shared_ptr<MLMultiArray> stageArray(std::vector<int64_t> shape, MLMultiArrayDataType type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

std::shared_ptr<MLMultiArray> stageScalar(int32_t value) {
    auto array = stageArray({1}, MLMultiArrayDataType::Int32);
    array->dataPointer<int32_t>()[0] = value;
    return array;
}

} // namespace

float fadeWeight(int i) {
    const float p = fadePi;
    const float angle = static_cast<float>(i) * p / -479.0f + p;
    return (std::cos(angle) + 1.0f) * 0.5f;
}

std::shared_ptr<MLMultiArray> requireOutput(const platform::coreml::MLFeatureProvider &outputs,
                                            const std::string &name, const std::string &missing) {
    const FiniteOutputReader reader(outputs, [&](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ChatterboxError::processingFailed(missing + " (`" + name + "`)");
        throw ChatterboxError::processingFailed(refusal.text);
    });
    // Logits may rule a token out with minus infinity; any other stage output holding a NaN or an
    // infinity is a broken model, refused naming it before a cache, a draw or the samples carry it on.
    // The counts each caller reads are compared there (requireCount, requireOutputCount).
    const auto allowed = name == "logits" ? OutputValues::finiteOrMinusInfinity : OutputValues::finite;
    return reader.array(name, 0, allowed);
}

void requireCount(const std::string &name, std::size_t holds, std::size_t expected) {
    if (holds < expected)
        throw ChatterboxError::processingFailed(name + " holds " + std::to_string(holds) +
                                                " values, expected " + std::to_string(expected));
}

void requireOutputCount(const std::string &name, std::size_t holds, std::size_t expected) {
    if (holds != expected)
        throw ChatterboxError::processingFailed("`" + name + "` holds " + std::to_string(holds) +
                                                " values, expected " + std::to_string(expected));
}

std::shared_ptr<MLMultiArray> runFlow(const platform::coreml::MLModel &flow,
                                      const ChatterboxTables::Voice &voice, std::span<const int> speechTokens,
                                      SplitMix64 &rng, Buckets buckets) {
    const int T = buckets.tokens;
    const int F = buckets.frames;
    const int Q = static_cast<int>(voice.promptTokens.size());
    const int L = Q + static_cast<int>(speechTokens.size());

    auto tokens = stageArray({1, T}, MLMultiArrayDataType::Int32);
    int32_t *tokenData = tokens->dataPointer<int32_t>();
    std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tokenData);
    for (std::size_t i = 0; i < speechTokens.size(); ++i)
        tokenData[Q + static_cast<int>(i)] = static_cast<int32_t>(speechTokens[i]);

    auto promptFeat = stageArray({1, F, stageMelBins}, MLMultiArrayDataType::Float32);
    const auto &feat = voice.promptFeat.values;
    std::copy_n(feat.begin(), std::min<std::size_t>(feat.size(), static_cast<std::size_t>(F) * stageMelBins),
                promptFeat->dataPointer<float>());

    auto embedding = stageArray({1, 192}, MLMultiArrayDataType::Float32);
    std::copy_n(voice.embedding.begin(), std::min<std::size_t>(voice.embedding.size(), 192),
                embedding->dataPointer<float>());

    auto z = stageArray({1, stageMelBins, F}, MLMultiArrayDataType::Float32);
    float *zData = z->dataPointer<float>();
    for (int i = 0; i < stageMelBins; ++i)
        ChatterboxGaussian::fill(
            std::span<float>(zData + static_cast<std::size_t>(i) * F, static_cast<std::size_t>(2 * L)), rng);

    platform::coreml::MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"tokens", tokens},
                                                             {"token_len", stageScalar(L)},
                                                             {"prompt_len", stageScalar(Q)},
                                                             {"prompt_feat", promptFeat},
                                                             {"embedding", embedding},
                                                             {"z", z}});
    const auto outputs = flow.prediction(input);
    return requireOutput(*outputs, "mel", "flow output missing");
}

std::vector<float> runVocoder(const platform::coreml::MLModel &vocoder, const MLMultiArray &mel,
                              int promptTokens, int melFrames, SplitMix64 &rng, Buckets buckets) {
    const int F = buckets.frames;
    // The prompt's frames come first in every mel row and the speech's after them: a count outside the
    // row would copy from before it or past it, and no frame at all is no speech.
    const platform::sys::NumberCheck check("Chatterbox vocoder", [](const std::string &message) {
        throw ChatterboxError::processingFailed(message);
    });
    check.inRange(promptTokens, 0, F / 2, "promptTokens");
    check.inRange(melFrames, 1, F - 2 * promptTokens, "melFrames");
    const auto flowMel = ChatterboxMLSupport::floatBuffer(mel);
    // The model contract says 80 x F; a smaller mel would be read past its end, a larger one in rows
    // of another length.
    requireOutputCount("mel", flowMel.size(), static_cast<std::size_t>(stageMelBins) * F);

    auto melInput = stageArray({1, stageMelBins, F}, MLMultiArrayDataType::Float32);
    float *melData = melInput->dataPointer<float>();
    const int frames = melFrames;
    for (int i = 0; i < stageMelBins; ++i)
        std::memcpy(melData + static_cast<std::size_t>(i) * F,
                    flowMel.data() + static_cast<std::size_t>(i) * F + 2 * promptTokens,
                    static_cast<std::size_t>(frames) * sizeof(float));

    const int harmonics = ChatterboxConstants::hiftHarmonics;
    auto phase = stageArray({1, harmonics, 1}, MLMultiArrayDataType::Float32);
    float *phaseData = phase->dataPointer<float>();
    for (int h = 1; h < harmonics; ++h) {
        const auto u = static_cast<float>(rng.uniform53());
        phaseData[h] = u * 2.0f * fadePi - fadePi;
    }

    const int64_t noiseLength = static_cast<int64_t>(F) * ChatterboxConstants::samplesPerMelFrame;
    auto noise = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, harmonics, noiseLength},
                                                MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
    ChatterboxGaussian::fill(
        std::span<float>(noise->dataPointer<float>(), static_cast<std::size_t>(noise->count())), rng);

    platform::coreml::MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"mel", melInput}, {"phase_vec", phase}, {"noise", noise}});
    const auto outputs = vocoder.prediction(input);
    auto samples =
        ChatterboxMLSupport::floatBuffer(*requireOutput(*outputs, "audio", "vocoder output missing"));

    // Every frame asked for is speech: audio shorter than the frames would return the speech cut short.
    const std::size_t kept = static_cast<std::size_t>(melFrames) * ChatterboxConstants::samplesPerMelFrame;
    if (samples.size() < kept)
        throw ChatterboxError::processingFailed("`audio` holds " + std::to_string(samples.size()) +
                                                " samples, expected at least " + std::to_string(kept) +
                                                " for " + std::to_string(melFrames) + " mel frames");
    samples.resize(kept);
    const std::size_t frame = ChatterboxConstants::samplesPerMelFrame;
    std::fill_n(samples.begin(), std::min(frame, samples.size()), 0.0f);
    for (std::size_t i = 0; i < frame && frame + i < samples.size(); ++i)
        samples[frame + i] *= fadeWeight(static_cast<int>(i));
    return samples;
}

void runFlowAndVocoder(const platform::coreml::MLModel &flow, const platform::coreml::MLModel &vocoder,
                       const ChatterboxTables::Voice &voice, std::span<const int> speechTokens,
                       SplitMix64 &rng, Buckets buckets, ChatterboxSynthesisResult &result) {
    const auto flowStart = std::chrono::steady_clock::now();
    const auto mel = runFlow(flow, voice, speechTokens, rng, buckets);
    result.flowSeconds = secondsSince(flowStart);
    const auto vocoderStart = std::chrono::steady_clock::now();
    const int speechCount = static_cast<int>(speechTokens.size());
    result.samples =
        runVocoder(vocoder, *mel, static_cast<int>(voice.promptTokens.size()), 2 * speechCount, rng, buckets);
    result.vocoderSeconds = secondsSince(vocoderStart);
    result.speechTokenCount = speechCount;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace DuzezorEduzu::ChatterboxSpeechStages
