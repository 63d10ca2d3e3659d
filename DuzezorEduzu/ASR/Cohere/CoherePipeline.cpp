#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Cohere/CohereAsrError.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/dsp/VectorOps.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstring>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int64_t cohereMelFrames = 3500;
constexpr int64_t cohereEncoderFrames = 438;
constexpr int64_t cohereChunkHopSamples = 480000;
constexpr int64_t cohereMergeWindowTokens = 32;
constexpr int64_t cohereMergeMinMatch = 4;

const AppLogger &cohereLogger() {
    static const AppLogger logger("CoherePipeline");
    return logger;
}

double cohereSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<MLMultiArray> cohereInt32Array(std::vector<int64_t> shape, int32_t value) {
    auto array = std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Int32);
    std::fill_n(array->dataPointer<int32_t>(), array->count(), value);
    return array;
}

void cohereRequireTokenBudget(int64_t maxNewTokens) {
    if (maxNewTokens < 0)
        throw CohereAsrError(CohereAsrError::Case::invalidInput, "maxNewTokens must not be negative");
}

// What one call is given, checked before any model runs.
void cohereRequireCall(const CoherePipeline::LoadedModels &models, int64_t maxNewTokens,
                       float repetitionPenalty) {
    if (!models.encoder)
        throw CohereAsrError(CohereAsrError::Case::modelNotFound, "Encoder is missing");
    if (!models.decoder)
        throw CohereAsrError(CohereAsrError::Case::modelNotFound, "Decoder is missing");
    cohereRequireTokenBudget(maxNewTokens);
    // A penalty of 0 or below turns the tokens already seen into the best ones, and NaN or infinity
    // into no scores at all: the decoder would repeat or drop tokens and call that a transcript.
    cohereNumberCheck().positive(repetitionPenalty, "repetitionPenalty");
}

// The declared type of the decoder's first key cache, else Float16.
MLMultiArrayDataType cohereCacheType(const platform::coreml::MLModel &decoder) {
    const auto &inputs = decoder.modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("k_cache_0");
    if (found != inputs.end() && found->second.type == platform::coreml::MLFeatureType::multiArray &&
        found->second.multiArrayConstraint)
        return found->second.multiArrayConstraint->dataType;
    return MLMultiArrayDataType::Float16;
}

// The checked reader of a Cohere model's outputs: a refusal is the family's error of `errorCase`, "<model>
// output missing 'logits'" or "<model> output `logits` holds nan at index 0".
FiniteOutputReader cohereOutputs(const platform::coreml::MLFeatureProvider &output,
                                 CohereAsrError::Case errorCase, std::string model) {
    return FiniteOutputReader(output, [errorCase, model = std::move(model)](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw CohereAsrError(errorCase, model + " output missing '" + refusal.output + "'");
        throw CohereAsrError(errorCase, model + " output " + refusal.text);
    });
}

} // namespace

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel)
    : melExtractor_(std::move(mel)) {
    if (!melExtractor_)
        throw CohereAsrError(CohereAsrError::Case::invalidInput, "Mel front end is missing");
    if (melExtractor_->config().nMels != CohereAsrConfig::numMelBins)
        throw CohereAsrError(CohereAsrError::Case::invalidInput,
                             "Mel front end must produce 128 bands, not " +
                                 std::to_string(melExtractor_->config().nMels));
}

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "cohere_decoder_cache_external_v2.mlmodelc"
                                         : "cohere_decoder_cache_external.mlmodelc";
}

bool CoherePipeline::usesStaticSelfMask(DecoderVariant variant) {
    return variant == DecoderVariant::v2;
}

std::string_view CoherePipeline::name(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? "v2" : "v1";
}

std::ostream &operator<<(std::ostream &stream, CoherePipeline::DecoderVariant variant) {
    return stream << CoherePipeline::name(variant);
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const std::filesystem::path &encoderDir,
                                                        const std::filesystem::path &decoderDir,
                                                        const std::filesystem::path &vocabDir,
                                                        DecoderVariant decoderVariant,
                                                        platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const auto encoderPath = encoderDir / "cohere_encoder.mlmodelc";
    const auto decoderPath = decoderDir / compiledFileName(decoderVariant);
    std::error_code error;
    if (!std::filesystem::exists(decoderPath, error))
        throw CohereAsrError(CohereAsrError::Case::modelNotFound,
                             "Decoder not found at " + decoderPath.string() +
                                 " (variant: " + std::string(name(decoderVariant)) + ").");

    LoadedModels models;
    models.decoderVariant = decoderVariant;
    cohereLogger().info("Loading encoder from " + encoderPath.string());
    models.encoder = platform::coreml::MLModel::load(encoderPath, configuration);
    cohereLogger().info("Loading decoder from " + decoderPath.string());
    models.decoder = platform::coreml::MLModel::load(decoderPath, configuration);
    if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0"))
        throw CohereAsrError(CohereAsrError::Case::decodingFailed,
                             "Decoder at " + decoderPath.string() +
                                 " is not cache-external (missing k_cache_0).");
    models.vocabulary = loadVocabulary(vocabDir);
    return models;
}

std::unordered_map<int64_t, std::string>
CoherePipeline::loadVocabulary(const std::filesystem::path &vocabDir) {
    // Read and parse errors pass through as they are.
    const nlohmann::json document =
        nlohmann::json::parse(TokenVocabularyJson::readWholeFile(vocabDir / "vocab.json"));
    const auto invalid = [] {
        return CohereAsrError(CohereAsrError::Case::modelNotFound, "Invalid vocab.json format");
    };
    if (!document.is_object())
        throw invalid();
    std::unordered_map<int64_t, std::string> vocabulary;
    for (const auto &[key, value] : document.items()) {
        if (!value.is_string())
            throw invalid();
        if (const auto id = StringUtils::parseSignedDecimal(key))
            vocabulary[*id] = value.get<std::string>();
    }
    cohereLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

int64_t CoherePipeline::encoderValidFrames(int64_t featureLength, int64_t encoderSeqLen, int64_t melFrames,
                                           int64_t encoderFrames) {
    double frames = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                              static_cast<double>(melFrames));
    // Written so that a zero mel frame count (infinity or not a number) still lands in range.
    if (!(frames <= static_cast<double>(encoderSeqLen)))
        frames = static_cast<double>(encoderSeqLen);
    if (!(frames >= 1.0))
        frames = 1.0;
    return static_cast<int64_t>(frames);
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(const std::vector<float> &audio,
                                                               const LoadedModels &models,
                                                               CohereAsrConfig::Language language,
                                                               int64_t maxNewTokens, float repetitionPenalty,
                                                               int64_t noRepeatNgram) const {
    const auto start = std::chrono::steady_clock::now();
    cohereRequireCall(models, maxNewTokens, repetitionPenalty);
    TranscriptionResult result;
    PassTimes times;
    result.tokenIds =
        transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, times);
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.encoderSeconds = times.encoderSeconds;
    result.decoderSeconds = times.decoderSeconds;
    result.totalSeconds = cohereSecondsSince(start);
    return result;
}

CoherePipeline::TranscriptionResult
CoherePipeline::transcribeLong(const std::vector<float> &audio, const LoadedModels &models,
                               CohereAsrConfig::Language language, int64_t maxNewTokens,
                               float repetitionPenalty, int64_t noRepeatNgram) const {
    const auto n = static_cast<int64_t>(audio.size());
    if (n <= CohereAsrConfig::maxSamples)
        return transcribe(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);

    const auto start = std::chrono::steady_clock::now();
    cohereRequireCall(models, maxNewTokens, repetitionPenalty);
    TranscriptionResult result;
    PassTimes times;
    for (int64_t chunkStart = 0;; chunkStart += cohereChunkHopSamples) {
        const int64_t chunkEnd = std::min(chunkStart + CohereAsrConfig::maxSamples, n);
        const std::vector<float> chunk(audio.begin() + chunkStart, audio.begin() + chunkEnd);
        const auto tokens =
            transcribeWindow(chunk, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram, times);
        result.tokenIds =
            mergeTokenStreams(result.tokenIds, tokens, cohereMergeWindowTokens, cohereMergeMinMatch);
        if (chunkEnd == n)
            break;
    }
    result.text = convertTokensToText(result.tokenIds, models.vocabulary);
    result.encoderSeconds = times.encoderSeconds;
    result.decoderSeconds = times.decoderSeconds;
    result.totalSeconds = cohereSecondsSince(start);
    return result;
}

std::vector<int64_t> CoherePipeline::transcribeWindow(const std::vector<float> &audio,
                                                      const LoadedModels &models,
                                                      CohereAsrConfig::Language language,
                                                      int64_t maxNewTokens, float repetitionPenalty,
                                                      int64_t noRepeatNgram, PassTimes &times) const {
    // One NaN or infinite sample poisons the whole window's features: refuse rather than invent text.
    if (!allSamplesFinite(audio))
        throw CohereAsrError(CohereAsrError::Case::invalidInput, "Audio samples must be finite numbers");
    auto features = melExtractor_->compute(audio);
    auto [paddedMel, featureLength] =
        CohereMelSpectrogram::padOrTruncate(std::move(features.mel), features.validFrames, cohereMelFrames);
    if (featureLength < 1)
        throw CohereAsrError(CohereAsrError::Case::invalidInput, "Audio too short to extract mel features");

    // The encoder's states go to the decoder whole: the shape it takes them in, or it would refuse them
    // under its own input's name.
    const std::vector<int64_t> hiddenShape =
        declaredInputShape(*models.decoder, "encoder_hidden_states").value_or(std::vector<int64_t>{1, -1, -1});
    auto clock = std::chrono::steady_clock::now();
    const EncoderOutput encoded = runEncoder(paddedMel, featureLength, *models.encoder, hiddenShape);
    times.encoderSeconds += cohereSecondsSince(clock);

    clock = std::chrono::steady_clock::now();
    auto tokens = decodeCacheExternal(encoded.hidden, encoded.encoderValidFrames, language, maxNewTokens,
                                      repetitionPenalty, noRepeatNgram, *models.decoder,
                                      usesStaticSelfMask(models.decoderVariant));
    times.decoderSeconds += cohereSecondsSince(clock);
    return tokens;
}

CoherePipeline::EncoderOutput CoherePipeline::runEncoder(const MelBands &paddedMel, int64_t featureLength,
                                                         const platform::coreml::MLModel &encoder,
                                                         std::span<const int64_t> hiddenShape) const {
    const int64_t bands = CohereAsrConfig::numMelBins;
    auto inputFeatures =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, bands, cohereMelFrames},
                                       MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
    float *into = inputFeatures->dataPointer<float>();
    for (int64_t m = 0; m < bands; ++m)
        std::memcpy(into + m * cohereMelFrames, paddedMel.at(static_cast<std::size_t>(m)).data(),
                    sizeof(float) * cohereMelFrames);
    MLDictionaryFeatureProvider input;
    input.set("input_features", MLFeatureValue::withMultiArray(inputFeatures));
    input.set("feature_length",
              MLFeatureValue::withMultiArray(cohereInt32Array({1}, static_cast<int32_t>(featureLength))));

    const auto output = encoder.prediction(input);
    const auto array =
        cohereOutputs(*output, CohereAsrError::Case::encodingFailed, "Encoder").shaped("hidden_states", hiddenShape);
    // A decoder that lets the widths vary would take no states at all and refuse them under its own name.
    if (array->count() == 0)
        throw CohereAsrError(CohereAsrError::Case::encodingFailed, "Encoder output `hidden_states` holds no values");
    const int64_t frames = array->shape()[1];
    return {array, encoderValidFrames(featureLength, frames, cohereMelFrames, cohereEncoderFrames)};
}

std::vector<int64_t>
CoherePipeline::decodeCacheExternal(const std::shared_ptr<MLMultiArray> &encoderHidden,
                                    int64_t encoderValidFrames, CohereAsrConfig::Language language,
                                    int64_t maxNewTokens, float repetitionPenalty, int64_t noRepeatNgram,
                                    const platform::coreml::MLModel &decoder, bool useStaticSelfMask) const {
    cohereRequireTokenBudget(maxNewTokens);
    const MLMultiArrayDataType cacheType = cohereCacheType(decoder);
    const int64_t layers = CohereAsrConfig::numDecoderLayers;
    const std::vector<int64_t> cacheShape = {1, CohereAsrConfig::numDecoderHeads, CohereAsrConfig::maxSeqLen,
                                             CohereAsrConfig::headDim};
    std::vector<std::string> keyNames, valueNames, keyOutNames, valueOutNames;
    std::vector<std::shared_ptr<MLMultiArray>> keyCaches, valueCaches;
    for (int64_t i = 0; i < layers; ++i) {
        keyNames.push_back("k_cache_" + std::to_string(i));
        valueNames.push_back("v_cache_" + std::to_string(i));
        keyOutNames.push_back(keyNames.back() + "_out");
        valueOutNames.push_back(valueNames.back() + "_out");
        for (auto *caches : {&keyCaches, &valueCaches}) {
            caches->push_back(
                std::make_shared<MLMultiArray>(cacheShape, cacheType, MLMultiArray::Unfilled{}));
            zeroFill(*caches->back());
        }
    }

    const int64_t encoderSeqLen = encoderHidden->shape()[1];
    const auto crossMask = buildCrossAttentionMask(encoderSeqLen, encoderValidFrames, cacheType);
    const std::vector<int64_t> prompt = CohereAsrConfig::promptSequence(language);
    const auto promptLength = static_cast<int64_t>(prompt.size());
    // Compared, not added: a caller's "no limit" (INT64_MAX) must not wrap the sum below the prompt.
    const int64_t budget = maxNewTokens >= CohereAsrConfig::maxSeqLen - promptLength
                               ? CohereAsrConfig::maxSeqLen
                               : promptLength + maxNewTokens;

    std::vector<int64_t> history, output;
    if (budget <= 0)
        return output;
    int64_t current = prompt[0];
    for (int64_t step = 0;; ++step) {
        MLDictionaryFeatureProvider input;
        input.set("input_id",
                  MLFeatureValue::withMultiArray(cohereInt32Array({1, 1}, static_cast<int32_t>(current))));
        input.set("position_id",
                  MLFeatureValue::withMultiArray(cohereInt32Array({1, 1}, static_cast<int32_t>(step))));
        input.set("encoder_hidden_states", MLFeatureValue::withMultiArray(encoderHidden));
        input.set("cross_attention_mask", MLFeatureValue::withMultiArray(crossMask));
        input.set("attention_mask",
                  MLFeatureValue::withMultiArray(buildSelfAttentionMask(step, useStaticSelfMask, cacheType)));
        for (int64_t i = 0; i < layers; ++i) {
            input.set(keyNames[static_cast<std::size_t>(i)],
                      MLFeatureValue::withMultiArray(keyCaches[static_cast<std::size_t>(i)]));
            input.set(valueNames[static_cast<std::size_t>(i)],
                      MLFeatureValue::withMultiArray(valueCaches[static_cast<std::size_t>(i)]));
        }
        const auto prediction = decoder.prediction(input);

        const FiniteOutputReader outputs =
            cohereOutputs(*prediction, CohereAsrError::Case::decodingFailed, "Decoder");
        // Logits may hold minus infinity (a token the model never chooses).
        std::vector<float> logits =
            copyLogitsFloat32(*outputs.array("logits", 1, OutputValues::finiteOrMinusInfinity));
        applyRepetitionPenalty(logits, history, repetitionPenalty);
        applyNoRepeatNgram(logits, history, noRepeatNgram);
        const auto chosen =
            logits.empty() ? 0 : static_cast<int64_t>(platform::dsp::maxIndex(logits.data(), logits.size()));
        history.push_back(current);

        // Predictions made while the earlier prompt tokens are fed are not the transcript.
        if (step >= promptLength - 1) {
            if (chosen == CohereAsrConfig::SpecialTokens::eosToken)
                return output;
            output.push_back(chosen);
        }

        // Each cache goes into the next step: the shape of the one it replaces, and finite; a cache of
        // another shape would be refused by the next step under its input's name, or read wrongly.
        for (int64_t i = 0; i < layers; ++i) {
            const auto layer = static_cast<std::size_t>(i);
            auto key = outputs.shaped(keyOutNames[layer], keyCaches[layer]->shape());
            valueCaches[layer] = outputs.shaped(valueOutNames[layer], valueCaches[layer]->shape());
            keyCaches[layer] = std::move(key);
        }

        if (step + 1 == budget)
            return output;
        current = step + 1 < promptLength ? prompt[static_cast<std::size_t>(step + 1)] : chosen;
    }
}

} // namespace DuzezorEduzu
