#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

namespace DuzezorEduzu::AsrInferencePipeline {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// Hands the pooled audio array back to the shared cache on every way out of a pass.
class PooledArrayReturn {
public:
    explicit PooledArrayReturn(std::shared_ptr<MLMultiArray> array) : array_(std::move(array)) {}
    ~PooledArrayReturn() {
        if (array_)
            sharedMLArrayCache().returnArray(std::move(array_));
    }
    PooledArrayReturn(const PooledArrayReturn &) = delete;
    PooledArrayReturn &operator=(const PooledArrayReturn &) = delete;

private:
    std::shared_ptr<MLMultiArray> array_;
};

void checkCancellation(const std::stop_token &stopToken) {
    if (stopToken.stop_requested())
        throw CancellationError();
}

std::string joinedSortedNames(const MLFeatureProvider &provider) {
    std::string text;
    for (const std::string &name : provider.featureNames()) { // a std::set: already sorted
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

std::shared_ptr<MLMultiArray> multiArrayOf(const MLFeatureProvider &provider, const std::string &name) {
    auto value = provider.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

// The manager's configuration with the version's blank id and encoder width.
ASRConfig decoderConfiguration(const ASRConfig &config, AsrModelVersion version) {
    const int versionBlank = blankId(version);
    const int versionWidth = encoderHiddenSize(version);
    if (config.tdtConfig.blankId == versionBlank && config.encoderHiddenSize == versionWidth)
        return config;
    TdtConfig tdt = config.tdtConfig;
    tdt.blankId = versionBlank;
    ASRConfig copy = config;
    copy.tdtConfig = tdt;
    copy.encoderHiddenSize = versionWidth;
    copy.seamGapRepair = true;
    copy.seamGapRepairMinGapSeconds = 1.5;
    copy.parallelChunkConcurrency = std::max(1, config.parallelChunkConcurrency);
    return copy;
}

TdtHypothesis tdtDecodeWithTimings(AsrManager &manager, AsrModelVersion version,
                                   const std::shared_ptr<MLMultiArray> &encoderOutput,
                                   int encoderSequenceLength, int actualFrames, const MLModel &decoderModel,
                                   const MLModel &jointModel, TdtDecoderState &decoderState,
                                   const DecoderArguments &arguments, const std::stop_token &stopToken) {
    const ASRConfig config = decoderConfiguration(manager.config(), version);
    const std::set<int> punctuation = manager.punctuationTokenIds();
    std::optional<Language> language;
    std::optional<Vocabulary> vocabulary;
    ASRConfig routeConfig = config;
    switch (version) {
    case AsrModelVersion::v3:
    case AsrModelVersion::dador:
    case AsrModelVersion::deruv:
    case AsrModelVersion::davevi2:
        language = arguments.language;
        vocabulary = manager.vocabulary();
        break;
    case AsrModelVersion::tdtJa:
        if (arguments.language)
            manager.logger().debug(
                "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
                "Latin/Cyrillic only; Japanese output is always kept.");
        break;
    case AsrModelVersion::v2:
    case AsrModelVersion::tdtCtc110m:
        if (arguments.language)
            manager.logger().debug(
                "Ignoring `language` hint: script filtering requires the v3 joint decoder; "
                "loaded model is " +
                std::string(caseName(version)) + ".");
        routeConfig = TdtDecoderV2(config).config;
        break;
    }
    TdtDecoderV3 decoder(routeConfig);
    return decoder.decodeWithTimings(
        encoderOutput, encoderSequenceLength, actualFrames, decoderModel, jointModel, decoderState,
        arguments.contextFrameAdjustment, arguments.isLastChunk, arguments.globalFrameOffset, language,
        vocabulary ? &*vocabulary : nullptr, &punctuation, arguments.emitTokensAfterGlobalFrame,
        arguments.initialTimeIndexOverride, stopToken);
}

bool hasAnyToken(const TdtHypothesis &hypothesis) {
    return !hypothesis.ySequence.empty() || !hypothesis.suppressedTokens.empty();
}

int framesCovering(long long samples) {
    return static_cast<int>(std::ceil(static_cast<double>(samples) / ASRConstants::samplesPerEncoderFrame));
}

} // namespace

std::shared_ptr<MLFeatureProvider> preparePreprocessorInput(std::span<const float> samples,
                                                            std::optional<int> actualLength) {
    const auto n = static_cast<int64_t>(samples.size());
    auto audio = sharedMLArrayCache().getArray({1, n}, MLMultiArrayDataType::Float32);
    // A pooled array holds its last user's data: every element is overwritten.
    audio->assign(samples.data(), n);
    auto length = AsrManager::createScalarArray(actualLength.value_or(static_cast<int>(n)), {1},
                                                MLMultiArrayDataType::Int32);
    return std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
        {"audio_signal", MLFeatureValue::withMultiArray(std::move(audio))},
        {"audio_length", MLFeatureValue::withMultiArray(std::move(length))}});
}

std::shared_ptr<MLMultiArray> extractFeatureValue(const MLFeatureProvider &from, const std::string &key,
                                                  const std::string &errorMessage, OutputValues allowed) {
    return FiniteOutputReader(from,
                              [&errorMessage](const OutputRefusal &refusal) {
                                  if (refusal.kind == OutputRefusal::Kind::missing)
                                      throw ASRError::processingFailed(errorMessage);
                                  throw ASRError::processingFailed(errorMessage + ": " + refusal.text);
                              })
        .array(key, 0, allowed);
}

std::map<std::string, std::shared_ptr<MLMultiArray>>
extractFeatureValues(const MLFeatureProvider &from,
                     const std::vector<std::pair<std::string, std::string>> &keys) {
    std::map<std::string, std::shared_ptr<MLMultiArray>> arrays;
    for (const auto &[key, errorSuffix] : keys)
        arrays[key] = extractFeatureValue(from, key, "Missing or invalid " + key + errorSuffix);
    return arrays;
}

bool recoveryIsCredible(const TdtHypothesis &hypothesis) {
    return DuzezorEduzu::recoveryIsCredible(hypothesis.ySequence, hypothesis.tokenConfidences);
}

std::shared_ptr<MLFeatureProvider>
prepareEncoderInput(const MLModel &encoder, const std::shared_ptr<MLFeatureProvider> &preprocessorOutput,
                    const std::shared_ptr<MLFeatureProvider> &originalInput) {
    const std::vector<std::string> &names = encoder.modelDescription().inputNames;
    const bool complete = std::all_of(names.begin(), names.end(), [&](const std::string &name) {
        return preprocessorOutput->featureValue(name).has_value();
    });
    if (complete)
        return preprocessorOutput;
    std::map<std::string, MLFeatureValue> values;
    for (const std::string &name : names) {
        auto value = preprocessorOutput->featureValue(name);
        if (!value)
            value = originalInput->featureValue(name);
        if (!value)
            throw ASRError::processingFailed("Missing required encoder input: " + name +
                                             ". Available inputs: " + joinedSortedNames(*preprocessorOutput) +
                                             ", fallback inputs: " + joinedSortedNames(*originalInput));
        values[name] = *value;
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

std::shared_ptr<MLFeatureProvider> declaringFullMelLength(const std::shared_ptr<MLFeatureProvider> &input) {
    auto mel = multiArrayOf(*input, "mel");
    auto melLength = multiArrayOf(*input, "mel_length");
    if (!mel || !melLength)
        return input;
    if (mel->shape().size() != 3)
        return input;
    auto full = std::make_shared<MLMultiArray>(melLength->shape(), melLength->dataType());
    if (full->count() > 0)
        full->setValue(0, static_cast<double>(mel->shape()[2]));
    std::map<std::string, MLFeatureValue> values;
    for (const std::string &name : input->featureNames())
        if (auto value = input->featureValue(name))
            values[name] = *value;
    values["mel_length"] = MLFeatureValue::withMultiArray(full);
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(values));
}

InferenceResult runInference(AsrManager &manager, std::span<const float> samples,
                             std::optional<int> originalLength, std::optional<int> actualAudioFrames,
                             InferenceLengthPolicy lengthPolicy, TdtDecoderState &decoderState,
                             const DecoderArguments &arguments, std::stop_token stopToken) {
    const long long sampleCount = static_cast<long long>(samples.size());
    long long validLength = originalLength.value_or(static_cast<int>(sampleCount));

    std::vector<float> trimmed;
    std::optional<int> trimmedLength;
    if (lengthPolicy.contains(InferenceLengthPolicy::trimmedTail)) {
        const int t = trimmedTailLength(static_cast<int>(validLength));
        if (t < sampleCount) {
            trimmed.assign(samples.begin(), samples.end());
            const long long zeroEnd = std::min(validLength, sampleCount);
            for (long long i = t; i < zeroEnd; ++i)
                trimmed[static_cast<size_t>(i)] = 0.0f;
            samples = trimmed;
        }
        validLength = t;
        trimmedLength = t;
    }

    const bool declareWholeArray = lengthPolicy.contains(InferenceLengthPolicy::preprocessorFull);
    auto preprocessorInput = preparePreprocessorInput(
        samples, declareWholeArray ? std::nullopt : std::optional<int>(static_cast<int>(validLength)));
    PooledArrayReturn audioReturn(multiArrayOf(*preprocessorInput, "audio_signal"));

    auto preprocessor = manager.preprocessorModel();
    if (!preprocessor)
        throw ASRError::notLoaded("AsrManager", "loadModels()");
    checkCancellation(stopToken);
    auto options = manager.predictionOptions();
    std::shared_ptr<MLFeatureProvider> encoderOutput = preprocessor->prediction(*preprocessorInput, *options);

    if (auto encoder = manager.encoderModel()) {
        auto encoderInput = prepareEncoderInput(*encoder, encoderOutput, preprocessorInput);
        if (lengthPolicy.contains(InferenceLengthPolicy::encoderFull))
            encoderInput = declaringFullMelLength(encoderInput);
        checkCancellation(stopToken);
        encoderOutput = encoder->prediction(*encoderInput, *options);
    }

    // The decoder reads frames of a [1, hidden, frames] or [1, frames, hidden] array: another rank, or no
    // values along an axis, is refused naming the output rather than decoded as no frames.
    const FiniteOutputReader encoderOutputs(*encoderOutput, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed("Invalid encoder output");
        throw ASRError::processingFailed("Invalid encoder output: " + refusal.text);
    });
    const std::int64_t encoderShape[] = {1, -1, -1};
    auto encoded = encoderOutputs.shaped("encoder", encoderShape);
    if (encoded->count() == 0)
        throw ASRError::processingFailed("Invalid encoder output: `encoder` has shape " +
                                         describeShape(encoded->shape()) + ", with no frames");
    // Every value of the length is judged below, NaN and infinities included, naming it.
    auto encodedLength = extractFeatureValue(*encoderOutput, "encoder_length",
                                             "Invalid encoder output length", OutputValues::any);
    if (encodedLength->count() < 1)
        throw ASRError::processingFailed("Invalid encoder output length: `encoder_length` is empty");
    // A model that reports a NaN or out-of-range frame count is refused by name, not decoded as no frames.
    const platform::sys::NumberCheck check("Encoder output", [](const std::string &message) {
        throw ASRError::processingFailed("Invalid encoder output length: " + message);
    });
    // A negative count, or none at all for audio that spans an encoder frame, would decode as an empty
    // text reported as a success.
    const int encoderSequenceLength = static_cast<int>(check.wholeNumber(
        encodedLength->value(int64_t{0}), "encoder_length", 0, std::numeric_limits<int>::max()));
    if (encoderSequenceLength == 0 && validLength >= ASRConstants::samplesPerEncoderFrame)
        throw ASRError::processingFailed(
            "Invalid encoder output length: Encoder output: encoder_length is 0 for " +
            std::to_string(validLength) + " samples of audio");

    int frames;
    if (trimmedLength)
        frames = framesCovering(*trimmedLength);
    else if (actualAudioFrames)
        frames = *actualAudioFrames;
    else
        frames = framesCovering(validLength);

    const auto version =
        manager.modelVersion(); // the version alone: the model set copy carries the vocabulary
    auto decoderModel = manager.decoderModel();
    auto jointModel = manager.jointModel();
    if (!version || !decoderModel || !jointModel)
        throw ASRError::notLoaded("AsrManager", "loadModels()");

    TdtHypothesis hypothesis =
        tdtDecodeWithTimings(manager, *version, encoded, encoderSequenceLength, frames, *decoderModel,
                             *jointModel, decoderState, arguments, stopToken);
    return {std::move(hypothesis), encoderSequenceLength};
}

InferenceResult executeMLInferenceWithTimings(AsrManager &manager, std::span<const float> samples,
                                              std::optional<int> originalLength,
                                              std::optional<int> actualAudioFrames,
                                              TdtDecoderState &decoderState,
                                              const DecoderArguments &arguments, std::stop_token stopToken) {
    const int validLength = originalLength.value_or(static_cast<int>(samples.size()));
    const auto version = manager.modelVersion();
    // The level test reads every sample, so it waits until a pass actually comes back empty; the small
    // state snapshot the retries start from is taken before the first pass.
    const long long measured = std::min<long long>(static_cast<long long>(samples.size()), validLength);
    std::optional<TdtDecoderState> snapshot;
    if (version && isV3Family(*version) && measured >= minimumRecoverySamples)
        snapshot = TdtDecoderState::from(decoderState);

    InferenceResult first = runInference(manager, samples, originalLength, actualAudioFrames,
                                         InferenceLengthPolicy(), decoderState, arguments, stopToken);
    if (hasAnyToken(first.hypothesis) || !snapshot || !shouldRecoverEmptyDecode(samples, validLength))
        return first;

    for (const InferenceLengthPolicy &policy : emptyDecodeRecoveryPolicies()) {
        TdtDecoderState retryState = TdtDecoderState::from(*snapshot);
        InferenceResult retry = runInference(manager, samples, originalLength, actualAudioFrames, policy,
                                             retryState, arguments, stopToken);
        if (!recoveryIsCredible(retry.hypothesis))
            continue;
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.2f", validLength / 16000.0);
        manager.logger().info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " +
                              policy.description() + " length policy: " +
                              std::to_string(retry.hypothesis.ySequence.size()) + " tokens");
        decoderState = retryState;
        return retry;
    }
    return first;
}

} // namespace DuzezorEduzu::AsrInferencePipeline
