#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Paraformer/ParaformerCif.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/ModelIO/LogitsArgmax.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace frames = FeatureFrameArrays;

namespace {

const AppLogger &paraformerManagerLogger() {
    static const AppLogger value("ParaformerManager");
    return value;
}

// The named output, checked; its shape is compared by the caller.
std::shared_ptr<MLMultiArray> paraformerOutput(const platform::coreml::MLFeatureProvider &output,
                                               const std::string &name, const std::string &model,
                                               OutputValues allowed = OutputValues::finite) {
    return FiniteOutputReader(output,
                              [&model](const OutputRefusal &refusal) {
                                  if (refusal.kind == OutputRefusal::Kind::missing)
                                      throw ASRError::processingFailed(
                                          "Paraformer " + model + " produced no `" + refusal.output + "`");
                                  throw ASRError::processingFailed("Paraformer " + model + " " +
                                                                   refusal.text);
                              })
        .array(name, 0, allowed);
}

[[noreturn]] void paraformerShapeFault(const std::string &model, const std::string &name,
                                       const MLMultiArray &array, const std::string &expected) {
    throw ASRError::processingFailed("Paraformer " + model + " `" + name + "` has shape " +
                                     frames::shapeText(array.shape()) + "; expected " + expected);
}

} // namespace

ParaformerManager::ParaformerManager(ParaformerModels models) : models_(std::move(models)) {}

std::unique_ptr<ParaformerManager> ParaformerManager::load(ParaformerPrecision precision,
                                                           DownloadProgressHandler progressHandler,
                                                           const ModelHub::CallOptions &options) {
    return std::make_unique<ParaformerManager>(
        ParaformerModels::downloadAndLoad(precision, std::move(progressHandler), options));
}

std::string ParaformerManager::transcribe(std::span<const float> audio) {
    std::lock_guard lock(operationLock_);
    const Recognition recognition = recognise(audio);
    if (!recognition.logits)
        return "";
    return decode(*recognition.logits, recognition.tokenCount);
}

std::string ParaformerManager::transcribe(const std::filesystem::path &audioURL) {
    const AudioConverter converter;
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribe(samples);
}

std::vector<TimestampedSegment> ParaformerManager::transcribeWithTimestamps(std::span<const float> audio) {
    std::lock_guard lock(operationLock_);
    const Recognition recognition = recognise(audio);
    if (!recognition.logits)
        return {};
    return decodeWithTimestamps(*recognition.logits, recognition.tokenCount, recognition.alphas, audio);
}

std::vector<TimestampedSegment>
ParaformerManager::transcribeWithTimestamps(const std::filesystem::path &audioURL) {
    const AudioConverter converter;
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribeWithTimestamps(samples);
}

ParaformerManager::Recognition ParaformerManager::recognise(std::span<const float> audio) const {
    // One NaN or infinite sample poisons the features around it, and a finite one far beyond full scale
    // overflows them: refuse rather than lose text.
    StreamIntake::requireTakeable(audio);
    const auto features = runPreprocessor(audio);
    int validLen = static_cast<int>(std::min<int64_t>(features->shape()[1], INT32_MAX));
    if (validLen > ParaformerConfig::decoderEncFrames) {
        paraformerManagerLogger().warning("audio too long (" + std::to_string(validLen) +
                                          " frames); truncating to " +
                                          std::to_string(ParaformerConfig::decoderEncFrames));
        validLen = ParaformerConfig::decoderEncFrames;
    }
    const int bucket = ParaformerConfig::pickEncoderBucket(validLen);
    const auto encOut = runEncoder(*features, validLen, bucket);
    Recognition recognition;
    recognition.alphas = runCifAlphas(encOut, validLen);
    const auto encRows = rows(*encOut, validLen, ParaformerConfig::encoderDim);
    ParaformerCif::FiredTokens fired =
        ParaformerCif::integrateAndFireWithFireFrames(encRows, recognition.alphas);
    if (fired.embeds.empty())
        return recognition;
    if (fired.embeds.size() > static_cast<std::size_t>(ParaformerConfig::decoderMaxTokens))
        fired.embeds.resize(static_cast<std::size_t>(ParaformerConfig::decoderMaxTokens));
    recognition.tokenCount = static_cast<int>(fired.embeds.size());
    recognition.logits = runDecoder(encRows, validLen, fired.embeds, recognition.tokenCount);
    return recognition;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runPreprocessor(std::span<const float> audio) const {
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"waveform", frames::scaledWaveform(audio, ParaformerConfig::waveformScale)}});
    const auto output = models_.preprocessor->prediction(input);
    auto features = paraformerOutput(*output, "features", "preprocessor");
    const auto &shape = features->shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[2] != ParaformerConfig::featureDim)
        paraformerShapeFault("preprocessor", "features", *features,
                             "[1, frames, " + std::to_string(ParaformerConfig::featureDim) + "]");
    return features;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runEncoder(const MLMultiArray &features, int validLen,
                                                            int bucket) const {
    const MLDictionaryFeatureProvider input(std::map<std::string, std::shared_ptr<MLMultiArray>>{
        {"speech", frames::paddedFrames(features, validLen, bucket, ParaformerConfig::featureDim)},
        {"speech_lengths", frames::int32Scalar(validLen)}});
    const auto output = models_.encoder->prediction(input);
    auto encOut = paraformerOutput(*output, "enc_out", "encoder");
    const auto &shape = encOut->shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < validLen || shape[2] < ParaformerConfig::encoderDim)
        paraformerShapeFault("encoder", "enc_out", *encOut,
                             "[1, at least " + std::to_string(validLen) + ", " +
                                 std::to_string(ParaformerConfig::encoderDim) + "]");
    return encOut;
}

std::vector<float> ParaformerManager::runCifAlphas(const std::shared_ptr<MLMultiArray> &encOut,
                                                   int validLen) const {
    const MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"enc_out", encOut}});
    const auto output = models_.cifAlphas->prediction(input);
    const auto alphas = paraformerOutput(*output, "alphas", "CifAlphas");
    const auto &shape = alphas->shape();
    if (shape.size() != 2 || shape[0] < 1 || shape[1] < validLen)
        paraformerShapeFault("CifAlphas", "alphas", *alphas,
                             "[1, at least " + std::to_string(validLen) + "]");
    std::vector<float> values(static_cast<std::size_t>(validLen));
    if (alphas->dataType() == MLMultiArrayDataType::Float32 && alphas->strides()[1] == 1) {
        std::memcpy(values.data(), alphas->dataPointer<float>(), values.size() * sizeof(float));
    } else {
        for (int i = 0; i < validLen; ++i)
            values[static_cast<std::size_t>(i)] = static_cast<float>(alphas->value({0, i}));
    }
    return values;
}

std::vector<std::vector<float>> ParaformerManager::rows(const MLMultiArray &of, int count, int dim) {
    const int64_t stride = of.strides()[1];
    const int64_t innerStride = of.strides()[2];
    std::vector<std::vector<float>> result(static_cast<std::size_t>(count), std::vector<float>(dim));
    for (int i = 0; i < count; ++i) {
        float *into = result[static_cast<std::size_t>(i)].data();
        const int64_t start = i * stride;
        if (innerStride != 1 || (of.dataType() != MLMultiArrayDataType::Float32 &&
                                 of.dataType() != MLMultiArrayDataType::Float16)) {
            for (int j = 0; j < dim; ++j)
                into[j] = static_cast<float>(of.value({0, i, j}));
        } else if (of.dataType() == MLMultiArrayDataType::Float32) {
            std::memcpy(into, of.dataPointer<float>() + start, static_cast<std::size_t>(dim) * sizeof(float));
        } else {
            platform::coreml::halfToFloat(of.dataPointer<uint16_t>() + start, into,
                                          static_cast<std::size_t>(dim));
        }
    }
    return result;
}

std::shared_ptr<MLMultiArray> ParaformerManager::runDecoder(const std::vector<std::vector<float>> &encRows,
                                                            int validLen,
                                                            const std::vector<std::vector<float>> &embeds,
                                                            int tokenCount) const {
    constexpr int dim = ParaformerConfig::encoderDim;
    auto enc = std::make_shared<MLMultiArray>(
        std::vector<int64_t>{1, ParaformerConfig::decoderEncFrames, dim}, MLMultiArrayDataType::Float32);
    float *encInto = enc->dataPointer<float>();
    for (int i = 0; i < validLen; ++i)
        std::memcpy(encInto + static_cast<std::ptrdiff_t>(i) * dim,
                    encRows[static_cast<std::size_t>(i)].data(), dim * sizeof(float));
    auto ac = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, ParaformerConfig::decoderMaxTokens, dim},
                                             MLMultiArrayDataType::Float32);
    float *acInto = ac->dataPointer<float>();
    for (int k = 0; k < tokenCount; ++k)
        std::memcpy(acInto + static_cast<std::ptrdiff_t>(k) * dim, embeds[static_cast<std::size_t>(k)].data(),
                    dim * sizeof(float));
    const MLDictionaryFeatureProvider input(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"enc", std::move(enc)},
                                                             {"elen", frames::int32Scalar(validLen)},
                                                             {"ac", std::move(ac)},
                                                             {"tn", frames::int32Scalar(tokenCount)}});
    const auto output = models_.decoder->prediction(input);
    // Logits may hold minus infinity (a token the model never chooses).
    auto logits = paraformerOutput(*output, "logits", "decoder", OutputValues::finiteOrMinusInfinity);
    const auto &shape = logits->shape();
    if (shape.size() != 3 || shape[0] < 1 || shape[1] < tokenCount || shape[2] < 1)
        paraformerShapeFault("decoder", "logits", *logits,
                             "[1, at least " + std::to_string(tokenCount) + ", V]");
    return logits;
}

std::string ParaformerManager::decode(const MLMultiArray &logits, int tokenCount) const {
    std::vector<int> ids = LogitsArgmax::argmaxPerFrame(logits, tokenCount);
    std::erase_if(ids, [](int id) {
        return id == ParaformerConfig::blankId || id == ParaformerConfig::sosId ||
               id == ParaformerConfig::eosId;
    });
    // A piece ending in "@@" continues into the next one, as the timestamp road joins them: neither the
    // marker nor the next piece's word start reaches the text ("wor@@" "ld" is "world", not "wor@@ld").
    constexpr std::string_view wordStart = "\xE2\x96\x81";
    constexpr std::string_view continued = "@@";
    CtcTokenVocabulary joined; // the pieces in order, keyed by position
    bool continues = false;
    for (const int id : ids) {
        const auto found = models_.vocabulary.find(id);
        if (found == models_.vocabulary.end())
            continue;
        std::string_view piece = found->second;
        if (continues && piece.starts_with(wordStart))
            piece.remove_prefix(wordStart.size());
        continues = piece.ends_with(continued);
        if (continues)
            piece.remove_suffix(continued.size());
        joined.emplace(static_cast<int64_t>(joined.size()), std::string(piece));
    }
    std::vector<int> positions(joined.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = static_cast<int>(i);
    return decodeCtcTokenIds(positions, joined);
}

} // namespace DuzezorEduzu
