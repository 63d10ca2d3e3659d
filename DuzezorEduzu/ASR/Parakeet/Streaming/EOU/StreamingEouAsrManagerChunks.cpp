// The audio path of the end-of-utterance recogniser: silence, the chunk loop, one chunk's decoding and
// end-of-utterance detection, finish and the debug dump.
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/FedBackCache.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"
#include "DuzezorEduzu/Shared/Audio/FrontTrimmedBuffer.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/sys/NumberCheck.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t eouSampleRate = 16000;

// An encoder has the cache when it takes it in or declares it returns it; one without it gives none back.
std::shared_ptr<MLMultiArray> eouNextCache(const FiniteOutputReader &outputs,
                                           const platform::coreml::MLModelDescription &encoder,
                                           const std::string &input,
                                           const std::shared_ptr<MLMultiArray> &replaced) {
    const std::string name = "new_" + input;
    const bool declared =
        encoder.inputDescriptionsByName.contains(input) || encoder.outputDescriptionsByName.contains(name);
    return fedBackCache(outputs, declared, name, replaced, CacheLeftOut::givesNothing);
}

template <typename T> void eouAppendAll(std::vector<T> &to, std::vector<T> &&from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

void StreamingEouAsrManager::injectSilence(double seconds) {
    // A count past what a sample index holds (1e300 seconds) would be cut to nothing or fail halfway;
    // one past what the stream's buffer keeps would be refused there without naming the seconds.
    const std::int64_t count =
        platform::sys::NumberCheck("injectSilence")
            .sampleCount(seconds, eouSampleRate, "seconds",
                         static_cast<std::int64_t>(FrontTrimmedBuffer<float>::maxValues));
    appendSilence(static_cast<std::size_t>(count));
}

void StreamingEouAsrManager::runChunkLoop() {
    decodeWholeChunks(markModelSet(), static_cast<std::size_t>(chunkSamples(chunkSize_)),
                      static_cast<std::size_t>(shiftSamples(chunkSize_)),
                      std::bind_front(&StreamingEouAsrManager::processChunkAndDecode, this));
}

std::string StreamingEouAsrManager::finish() {
    return callbackDelivery_.runThenDeliver(operationMutex_, [this] { return finishStream(); });
}

std::string StreamingEouAsrManager::finishStream() {
    decodeToEnd(markModelSet(), static_cast<std::size_t>(chunkSamples(chunkSize_)),
                static_cast<std::size_t>(shiftSamples(chunkSize_)),
                std::bind_front(&StreamingEouAsrManager::processChunkAndDecode, this));

    std::lock_guard lock(stateMutex_);
    if (!tokenizer_)
        return "";
    std::string text = StreamingAsrUtils::decodeTokens(accumulatedTokenIds_, *tokenizer_);
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

void StreamingEouAsrManager::processChunkAndDecode(const std::vector<float> &chunk, std::size_t consumed) {
    if (!streamingEncoder_ || !preCache_ || !cacheLastChannel_ || !cacheLastTime_ || !cacheLastChannelLen_ ||
        !rnntDecoder_)
        throw ASRError::notLoaded("StreamingEouAsrManager", "loadModels()");

    // Every chunk is pre-emphasised as if silence preceded it.
    const AudioMelSpectrogram::FlatResult mel = melProcessor_->computeFlat(chunk, 0.0f);
    const std::int64_t bands = melProcessor_->nMels();
    auto audioSignal =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, bands, mel.numFrames},
                                       MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
    std::memcpy(audioSignal->dataPointer(), mel.mel.data(), mel.mel.size() * sizeof(float));
    auto audioLength =
        std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::Int32);
    audioLength->dataPointer<std::int32_t>()[0] = mel.melLength;

    MLDictionaryFeatureProvider inputs;
    inputs.set("audio_signal", MLFeatureValue::withMultiArray(audioSignal));
    inputs.set("audio_length", MLFeatureValue::withMultiArray(audioLength));
    inputs.set("pre_cache", MLFeatureValue::withMultiArray(preCache_));
    inputs.set("cache_last_channel", MLFeatureValue::withMultiArray(cacheLastChannel_));
    inputs.set("cache_last_time", MLFeatureValue::withMultiArray(cacheLastTime_));
    inputs.set("cache_last_channel_len", MLFeatureValue::withMultiArray(cacheLastChannelLen_));
    const auto output = streamingEncoder_->prediction(inputs);

    // Nothing is applied until the whole chunk has succeeded: a failed chunk stays at the front of the
    // buffer and the next run decodes it exactly once, from the same caches and decoder state.
    const FiniteOutputReader outputs(*output, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing && refusal.output == "encoded_output")
            throw ASRError::processingFailed("Missing encoder output `encoded_output`");
        // The width of "encoded_output" is what the joint network declares for its "encoder_step".
        const bool width =
            refusal.kind == OutputRefusal::Kind::wrongShape && refusal.output == "encoded_output";
        throw ASRError::processingFailed(
            "Encoder output " + refusal.text +
            (width ? " (its width: what the joint network's `encoder_step` takes)" : ""));
    });
    // [1, D, T], D the width the joint network takes; the first validOutputLen frames are decoded, so
    // fewer would leave part of the chunk's audio unheard (none: an empty text as a success).
    const std::array<std::int64_t, 3> encodedShape{1, rnntDecoder_->encoderWidth(), -1};
    const ArrayPtr encoded = outputs.shaped("encoded_output", encodedShape);
    if (encoded->shape()[2] < validOutputLen(chunkSize_))
        throw ASRError::processingFailed("Encoder output `encoded_output` holds " +
                                         std::to_string(encoded->shape()[2]) + " frames, expected at least " +
                                         std::to_string(validOutputLen(chunkSize_)));
    const auto &encoderDescription = streamingEncoder_->modelDescription();
    ArrayPtr nextPreCache = eouNextCache(outputs, encoderDescription, "pre_cache", preCache_);
    ArrayPtr nextChannel = eouNextCache(outputs, encoderDescription, "cache_last_channel", cacheLastChannel_);
    ArrayPtr nextTime = eouNextCache(outputs, encoderDescription, "cache_last_time", cacheLastTime_);
    ArrayPtr nextChannelLen =
        eouNextCache(outputs, encoderDescription, "cache_last_channel_len", cacheLastChannelLen_);

    const RnntDecoder::State decoderBefore = rnntDecoder_->state();
    DecodeResult decoded = rnntDecoder_->decodeWithEOU(*encoded, 0, 0, validOutputLen(chunkSize_));

    Callback partialCallback;
    Callback eouCallback;
    std::string partialText;
    std::string eouText;
    try {
        std::lock_guard lock(stateMutex_);
        const bool producedTokens = !decoded.tokenIds.empty();
        std::vector<std::string> rawStrings;
        if (tokenizer_ && producedTokens) {
            for (const int id : decoded.tokenIds)
                rawStrings.push_back(tokenizer_->piece(id).value_or("<id:" + std::to_string(id) + ">"));
        }
        // The zeros an earlier finish() decoded are no stream time of the caller's, and a token heard in
        // this chunk's own padding is stamped at the end of its audio, before whatever comes next.
        const std::int64_t paddedMs = paddedSamples_ * 1000 / eouSampleRate;
        // Written as the next chunk's first frame will be: the same expression gives the same number.
        const std::int64_t shift = shiftSamples(chunkSize_);
        const std::int64_t audioEndMs =
            (totalSamplesProcessed_ + shift) * 1000 / eouSampleRate -
            (paddedSamples_ + shift - static_cast<std::int64_t>(consumed)) * 1000 / eouSampleRate;
        std::vector<std::int64_t> timestamps;
        if (producedTokens) {
            timestamps = computeTokenTimestampsMs(static_cast<std::int64_t>(processedChunks_) *
                                                      validOutputLen(chunkSize_),
                                                  decoded.tokenFrames, frameDurationMs());
            for (std::int64_t &time : timestamps)
                time = std::min(time - paddedMs, audioEndMs);
        }
        const std::int64_t now = totalSamplesProcessed_ + shiftSamples(chunkSize_);
        std::optional<std::int64_t> pendingSince = eouFirstDetectedAt_;
        bool confirmed = false;
        if (producedTokens) {
            pendingSince.reset(); // speech goes on; an end token after text in the same chunk is ignored
        } else if (!eouDetected_ && (pendingSince || decoded.eouDetected)) {
            const std::int64_t start = pendingSince.value_or(now);
            pendingSince = start;
            confirmed = (now - start) * 1000 / eouSampleRate >= eouDebounceMs_;
        }
        // Room first, so the appends below cannot fail halfway.
        accumulatedTokenIds_.reserve(accumulatedTokenIds_.size() + decoded.tokenIds.size());
        accumulatedRawTokenStrings_.reserve(accumulatedRawTokenStrings_.size() + rawStrings.size());
        accumulatedTokenTimestampsMs_.reserve(accumulatedTokenTimestampsMs_.size() + timestamps.size());
        accumulatedEouTimestampsMs_.reserve(accumulatedEouTimestampsMs_.size() + 1);
        if (debugFeatures_)
            debugFeatureBuffer_.reserve(debugFeatureBuffer_.size() + mel.mel.size());
        if (producedTokens && partialCallback_ && tokenizer_) {
            std::vector<int> all = accumulatedTokenIds_;
            all.insert(all.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
            partialText = tokenizer_->decode(all);
            partialCallback = partialCallback_;
        }
        if (confirmed && eouCallback_ && tokenizer_) {
            std::vector<int> all = accumulatedTokenIds_;
            all.insert(all.end(), decoded.tokenIds.begin(), decoded.tokenIds.end());
            eouText = tokenizer_->decode(all);
            eouCallback = eouCallback_;
        }

        // From here on nothing throws.
        if (debugFeatures_)
            debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
        eouAppendAll(accumulatedTokenIds_, std::move(decoded.tokenIds));
        eouAppendAll(accumulatedRawTokenStrings_, std::move(rawStrings));
        eouAppendAll(accumulatedTokenTimestampsMs_, std::move(timestamps));
        totalSamplesProcessed_ = now;
        eouFirstDetectedAt_ = pendingSince;
        if (confirmed) {
            eouDetected_ = true;
            accumulatedEouTimestampsMs_.push_back(
                std::min((now - paddedSamples_) * 1000 / eouSampleRate, audioEndMs));
        }
        const int chunkIndex = processedChunks_++;
        dropConsumedLocked(consumed);
        if (confirmed)
            logger_.info("EOU confirmed at chunk " + std::to_string(chunkIndex) + " (" +
                         std::to_string(accumulatedEouTimestampsMs_.back()) + "ms)");
    } catch (...) {
        rnntDecoder_->restoreState(decoderBefore);
        throw;
    }
    if (nextPreCache)
        preCache_ = std::move(nextPreCache);
    if (nextChannel)
        cacheLastChannel_ = std::move(nextChannel);
    if (nextTime)
        cacheLastTime_ = std::move(nextTime);
    if (nextChannelLen)
        cacheLastChannelLen_ = std::move(nextChannelLen);

    if (partialCallback)
        queueCallback(std::move(partialCallback), std::move(partialText));
    if (eouCallback)
        queueCallback(std::move(eouCallback), std::move(eouText));
}

std::vector<std::int64_t>
StreamingEouAsrManager::computeTokenTimestampsMs(std::int64_t baseFrame, const std::vector<int> &tokenFrames,
                                                 int frameDurationMs) {
    std::vector<std::int64_t> times;
    times.reserve(tokenFrames.size());
    for (const int frame : tokenFrames)
        times.push_back((baseFrame + frame) * frameDurationMs);
    return times;
}

void StreamingEouAsrManager::saveDebugFeatures(const std::filesystem::path &url) const {
    std::vector<float> features;
    {
        std::lock_guard lock(stateMutex_);
        features = debugFeatureBuffer_;
    }
    nlohmann::json values = nlohmann::json::array();
    for (const float value : features)
        values.push_back(JsonFields::writeFloat(value, "mel_features"));
    nlohmann::json document = nlohmann::json::object();
    document["mel_features"] = std::move(values);
    document["count"] = features.size();
    writeFileReplacing(url, document.dump(2));
    logger_.info("Dumped " + std::to_string(features.size()) + " features to " + url.string());
}

} // namespace DuzezorEduzu
