// The audio path of the English Nemotron recogniser: the chunk loop, one chunk through mel
// cache, encoder and greedy RNNT search, finish, the array helpers and the load-time encoder probe.
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronFedBackOutputs.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStepResult.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <functional>
#include <limits>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr int nemotronMaxSymbolsPerFrame = 10;
constexpr double nemotronFrameSeconds = 0.08;
constexpr double nemotronSampleRate = 16000.0;

std::shared_ptr<MLMultiArray> nemotronFloatArray(std::vector<std::int64_t> shape) {
    return std::make_shared<MLMultiArray>(std::move(shape), MLMultiArrayDataType::Float32);
}

} // namespace

// ---- Array helpers ----

namespace {

void nemotronRequireBins(const MLMultiArray &mel, const std::string &name, std::int64_t melFeatures) {
    StreamingArrayOps::requireFrames(mel, name);
    if (mel.shape()[1] != melFeatures)
        throw ASRError::processingFailed(name + " has " + std::to_string(mel.shape()[1]) +
                                         " bins, mel_features is " + std::to_string(melFeatures));
}

} // namespace

StreamingNemotronAsrManager::ArrayPtr
StreamingNemotronAsrManager::prependMelCache(const MLMultiArray &mel, const ArrayPtr &melCache,
                                             const NemotronStreamingConfig &config) {
    config.checkUsable();
    nemotronRequireBins(mel, "mel", config.melFeatures);
    if (melCache)
        nemotronRequireBins(*melCache, "mel cache", config.melFeatures);
    return StreamingArrayOps::prependMelCache(mel, melCache.get(), config.melFeatures, config.totalMelFrames,
                                              config.preEncodeCache);
}

StreamingNemotronAsrManager::ArrayPtr
StreamingNemotronAsrManager::extractMelCache(const MLMultiArray &mel, const NemotronStreamingConfig &config) {
    config.checkUsable();
    nemotronRequireBins(mel, "mel", config.melFeatures);
    return StreamingArrayOps::extractMelCache(mel, config.melFeatures, config.preEncodeCache);
}

StreamingNemotronAsrManager::ArrayPtr
StreamingNemotronAsrManager::extractEncoderStep(const MLMultiArray &encoded, std::int64_t timeIndex) {
    StreamingArrayOps::requireFrames(encoded, "encoded");
    if (timeIndex < 0 || timeIndex >= encoded.shape()[2])
        throw ASRError::processingFailed("Encoder frame " + std::to_string(timeIndex) +
                                         " is outside \"encoded\" " +
                                         StreamingArrayOps::shapeText(encoded.shape()));
    return StreamingArrayOps::extractChannelStep(encoded, timeIndex);
}

StreamingNemotronAsrManager::ArrayPtr
StreamingNemotronAsrManager::sliceDecoderOutput(const MLMultiArray &decoderOut) {
    return StreamingArrayOps::sliceFirstStep(decoderOut);
}

std::int64_t StreamingNemotronAsrManager::argmaxLogit(const MLMultiArray &logits) {
    const auto type = logits.dataType();
    if (type != MLMultiArrayDataType::Float32 && type != MLMultiArrayDataType::Float16)
        throw ASRError::processingFailed("\"logits\" must be float32 or float16, got data type " +
                                         std::to_string(static_cast<int>(type)));
    const std::int64_t count = logits.count();
    if (count < 1)
        throw ASRError::processingFailed("\"logits\" is empty");
    if (type == MLMultiArrayDataType::Float32 && logits.isContiguous())
        return static_cast<std::int64_t>(
            platform::dsp::maxIndex(logits.dataPointer<float>(), static_cast<std::size_t>(count)));
    const std::vector<float> values = logits.toFloatVector();
    return static_cast<std::int64_t>(platform::dsp::maxIndex(values.data(), values.size()));
}

// ---- Chunk loop ----

void StreamingNemotronAsrManager::requireDecodingModels(bool needTokenizer) const {
    bool tokenizerLoaded = true;
    if (needTokenizer) {
        std::lock_guard lock(stateMutex_);
        tokenizerLoaded = tokenizer_ != nullptr;
    }
    if (!tokenizerLoaded || !melExtractor_ || !encoder_ || !decoder_ || !joint_)
        throw ASRError::notLoaded("StreamingNemotronAsrManager", "loadModels()");
}

std::size_t StreamingNemotronAsrManager::chunkLength() const {
    const NemotronStreamingConfig geometry = config();
    geometry.checkUsable();
    return static_cast<std::size_t>(geometry.chunkSamples());
}

void StreamingNemotronAsrManager::runChunkLoop() {
    requireDecodingModels(false);
    const ModelSetMark job = markModelSet();
    const std::size_t length = chunkLength();
    decodeWholeChunks(job, length, length, std::bind_front(&StreamingNemotronAsrManager::processChunk, this));
}

std::string StreamingNemotronAsrManager::finish() {
    return callbackDelivery_.runThenDeliver(operationMutex_, [this] { return finishStream().first; });
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTokenTimings() {
    return callbackDelivery_.runThenDeliver(operationMutex_, [this] { return finishStream(); });
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishStream() {
    requireDecodingModels(true);
    const ModelSetMark job = markModelSet();
    const std::size_t length = chunkLength();
    decodeToEnd(job, length, length, std::bind_front(&StreamingNemotronAsrManager::processChunk, this));

    std::lock_guard lock(stateMutex_);
    if (!tokenizer_)
        return {}; // a callback cleaned the recogniser up meanwhile
    std::string text = StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_);
    lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
    accumulatedTokenTimings_.clear();
    accumulatedTokenIds_.clear();
    return {std::move(text), lastFinishTokenTimings_};
}

// ---- One chunk ----

void StreamingNemotronAsrManager::processChunk(std::span<const float> chunk, std::size_t consumed) {
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !stream_.cacheChannel || !stream_.cacheTime ||
        !stream_.cacheLen || !stream_.hState || !stream_.cState)
        throw ASRError::notLoaded("StreamingNemotronAsrManager", "loadModels()");
    const NemotronStreamingConfig geometry = config();
    std::shared_ptr<const Tokenizer> tokenizer;
    {
        std::lock_guard lock(stateMutex_);
        tokenizer = tokenizer_;
    }
    // Everything the chunk changes is built aside and applied only once every step has succeeded: the
    // arrays are replaced, never written in place, so keeping the old ones costs nothing.
    StreamState next = stream_;

    const ArrayPtr mel = melExtractor_->melSpectrogram(chunk);
    MLDictionaryFeatureProvider encoderInputs;
    encoderInputs.set("mel",
                      MLFeatureValue::withMultiArray(prependMelCache(*mel, stream_.melCache, geometry)));
    encoderInputs.set("mel_length", MLFeatureValue::withMultiArray(StreamingArrayOps::int32Array(
                                        {1}, static_cast<std::int32_t>(geometry.totalMelFrames))));
    encoderInputs.set("cache_channel", MLFeatureValue::withMultiArray(stream_.cacheChannel));
    encoderInputs.set("cache_time", MLFeatureValue::withMultiArray(stream_.cacheTime));
    encoderInputs.set("cache_len", MLFeatureValue::withMultiArray(stream_.cacheLen));
    const auto encoderOutput = encoder_->prediction(encoderInputs);

    // The caches go into the next chunk's call: each of the shape of the one it replaces, and finite.
    const FiniteOutputReader encoderOutputs = StreamingArrayOps::outputs(*encoderOutput, "Encoder");
    next.cacheChannel = nemotron_outputs::nextCache(encoderOutputs, *encoder_, "cache_channel",
                                                    "cache_channel_out", stream_.cacheChannel);
    next.cacheTime =
        nemotron_outputs::nextCache(encoderOutputs, *encoder_, "cache_time", "cache_time_out", stream_.cacheTime);
    next.cacheLen =
        nemotron_outputs::nextCache(encoderOutputs, *encoder_, "cache_len", "cache_len_out", stream_.cacheLen);
    const ArrayPtr encoded = nemotron_outputs::encodedFrames(encoderOutputs, "Encoder");
    next.melCache = extractMelCache(*mel, geometry);
    StreamingArrayOps::requireFrames(*encoded, "encoded");
    const std::int64_t frames = encoded->shape()[2];

    std::vector<int> newIds;
    std::vector<TokenTiming> newTimings;
    const std::int64_t frameBase = absoluteFrameBase_;
    // The zeros an earlier finish() decoded are no stream time of the caller's, and a token heard in
    // this chunk's own padding is stamped at the end of its audio, before whatever the stream brings next.
    const double paddedSeconds = static_cast<double>(paddedSamples_) / nemotronSampleRate;
    // Written as the next chunk's first frame will be: the same expression gives the same number.
    const double audioEnd =
        static_cast<double>(frameBase + frames) * nemotronFrameSeconds -
        static_cast<double>(paddedSamples_ + static_cast<std::int64_t>(chunk.size() - consumed)) /
            nemotronSampleRate;
    for (std::int64_t t = 0; t < frames; ++t) {
        const ArrayPtr step = extractEncoderStep(*encoded, t);
        for (int symbols = 0; symbols < nemotronMaxSymbolsPerFrame;) {
            MLDictionaryFeatureProvider inputs;
            inputs.set("token",
                       MLFeatureValue::withMultiArray(StreamingArrayOps::int32Array({1, 1}, next.lastToken)));
            inputs.set("token_length", MLFeatureValue::withMultiArray(StreamingArrayOps::int32Array({1}, 1)));
            inputs.set("h_in", MLFeatureValue::withMultiArray(next.hState));
            inputs.set("c_in", MLFeatureValue::withMultiArray(next.cState));
            ArrayPtr logits;
            ArrayPtr hOut;
            ArrayPtr cOut;
            if (decoderJoint_) {
                inputs.set("encoder", MLFeatureValue::withMultiArray(step));
                const auto output = decoderJoint_->prediction(inputs);
                const FiniteOutputReader outputs = StreamingArrayOps::outputs(*output, "Fused decoder_joint");
                logits = nemotron_outputs::stepResult(outputs, *decoderJoint_, "Fused decoder_joint", "logits",
                                                      geometry.blankIdx + 1, OutputValues::finiteOrMinusInfinity);
                hOut = outputs.shaped("h_out", next.hState->shape());
                cOut = outputs.shaped("c_out", next.cState->shape());
            } else {
                const auto decoderOutput = decoder_->prediction(inputs);
                const FiniteOutputReader decoderOutputs =
                    StreamingArrayOps::outputs(*decoderOutput, "Decoder");
                // [1, hidden, steps]: the first step is what the joint takes.
                const std::vector<std::int64_t> decoderOutShape{1, geometry.decoderHidden, -1};
                const ArrayPtr decoderOut = decoderOutputs.shaped("decoder_out", decoderOutShape);
                hOut = decoderOutputs.shaped("h_out", next.hState->shape());
                cOut = decoderOutputs.shaped("c_out", next.cState->shape());
                MLDictionaryFeatureProvider jointInputs;
                jointInputs.set("encoder", MLFeatureValue::withMultiArray(step));
                jointInputs.set("decoder", MLFeatureValue::withMultiArray(sliceDecoderOutput(*decoderOut)));
                const auto jointOutput = joint_->prediction(jointInputs);
                logits = nemotron_outputs::stepResult(StreamingArrayOps::outputs(*jointOutput, "Joint"), *joint_,
                                                      "Joint", "logits", geometry.blankIdx + 1,
                                                      OutputValues::finiteOrMinusInfinity);
            }
            const std::int64_t token = argmaxLogit(*logits);
            if (token == geometry.blankIdx)
                break; // the prediction network state stays as it was
            if (token > std::numeric_limits<std::int32_t>::max())
                throw ASRError::processingFailed("Token id " + std::to_string(token) +
                                                 " does not fit 32 bits");
            const double start =
                std::min(static_cast<double>(frameBase + t) * nemotronFrameSeconds - paddedSeconds, audioEnd);
            newIds.push_back(static_cast<int>(token));
            newTimings.push_back(
                TokenTiming{tokenizer ? tokenizer->rawToken(token).value_or("") : std::string(),
                            static_cast<int>(token), start, start + nemotronFrameSeconds, 1.0f});
            next.lastToken = static_cast<std::int32_t>(token);
            next.hState = hOut;
            next.cState = cOut;
            ++symbols;
        }
    }

    Callback callback;
    std::string partialText;
    {
        std::lock_guard lock(stateMutex_);
        // Room and text first, so nothing below can fail halfway.
        accumulatedTokenIds_.reserve(accumulatedTokenIds_.size() + newIds.size());
        accumulatedTokenTimings_.reserve(accumulatedTokenTimings_.size() + newTimings.size());
        if (!newIds.empty() && partialCallback_ && tokenizer) {
            std::vector<int> all = accumulatedTokenIds_;
            all.insert(all.end(), newIds.begin(), newIds.end());
            partialText = tokenizer->decode(all);
            callback = partialCallback_;
        }
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), newIds.begin(), newIds.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(),
                                        std::make_move_iterator(newTimings.begin()),
                                        std::make_move_iterator(newTimings.end()));
        ++processedChunks_;
        dropConsumedLocked(consumed);
    }
    stream_ = std::move(next);
    absoluteFrameBase_ = frameBase + frames;

    if (callback)
        queueCallback(std::move(callback), std::move(partialText));
}

// ---- Load-time probe ----

bool StreamingNemotronAsrManager::encoderProducesNonZeroOutput() {
    if (!encoder_ || !stream_.cacheChannel || !stream_.cacheTime || !stream_.cacheLen)
        throw ASRError::notLoaded("StreamingNemotronAsrManager", "loadModels()");
    const NemotronStreamingConfig geometry = config();
    geometry.checkUsable();
    auto probe = nemotronFloatArray({1, geometry.melFeatures, geometry.totalMelFrames});
    float *values = probe->dataPointer<float>();
    for (std::int64_t i = 0; i < probe->count(); ++i)
        values[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;

    MLDictionaryFeatureProvider inputs;
    inputs.set("mel", MLFeatureValue::withMultiArray(probe));
    inputs.set("mel_length", MLFeatureValue::withMultiArray(StreamingArrayOps::int32Array(
                                 {1}, static_cast<std::int32_t>(geometry.totalMelFrames))));
    inputs.set("cache_channel", MLFeatureValue::withMultiArray(stream_.cacheChannel));
    inputs.set("cache_time", MLFeatureValue::withMultiArray(stream_.cacheTime));
    inputs.set("cache_len", MLFeatureValue::withMultiArray(stream_.cacheLen));
    const auto output = encoder_->prediction(inputs);
    // Any value is read: the probe asks only whether the encoder wrote something, and a NaN is no zero.
    const FiniteOutputReader outputs(*output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
        throw ASRError::processingFailed("Encoder probe: " + refusal.text);
    });
    const ArrayPtr encoded = nemotron_outputs::encodedFrames(outputs, "Encoder probe", OutputValues::any);

    // Either zero counts as zero; a NaN is no zero.
    const auto nonZero = [](float value) { return !(value == 0.0f); };
    if (encoded->dataType() == MLMultiArrayDataType::Float32 && encoded->isContiguous()) {
        const float *data = encoded->dataPointer<float>();
        return std::any_of(data, data + encoded->count(), nonZero);
    }
    const std::vector<float> converted = encoded->toFloatVector();
    return std::any_of(converted.begin(), converted.end(), nonZero);
}

} // namespace DuzezorEduzu
