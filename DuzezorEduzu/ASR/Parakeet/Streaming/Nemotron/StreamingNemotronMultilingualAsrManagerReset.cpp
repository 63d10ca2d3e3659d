#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"

#include <limits>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

void StreamingNemotronMultilingualAsrManager::reset() {
    std::lock_guard operation(operationMutex);
    resetStream();
}

void StreamingNemotronMultilingualAsrManager::resetStream() {
    {
        std::lock_guard lock(stateMutex);
        intake.startStream();
        accumulatedTokenIds.clear();
        accumulatedTokenTimings.clear();
        lastFinishTokenTimings.clear();
        processedChunks = 0;
        absoluteFrameBase = 0;
        timelinePaddingSamples = 0;
        firstDetectedLanguage.reset();
    }
    chunkWordsLost = false;
    chunksThisStream = 0;
    streamInterruptedBy.reset();
    if (vocabularyBias)
        vocabularyBias->resetMatchState();
    try {
        resetStates();
    } catch (...) {
        logger.error("Failed to reset states: " + ASRError::describe(std::current_exception()));
    }
    if (forcedPrefixEnabled())
        applyForcedPrefixLogged();
}

void StreamingNemotronMultilingualAsrManager::resetStates() {
    resetStatesForRescue();
    resetRescueState();
}

// Fresh caches and prediction-network state; the rescue tracking is left alone.
void StreamingNemotronMultilingualAsrManager::resetStatesForRescue() {
    const NemotronMultilingualStreamingConfig geometry = config();
    auto caches =
        EncoderCacheManager::createInitialCaches({geometry.cacheChannelShape, geometry.cacheTimeShape, {1}});
    cacheChannel = std::move(caches.channel);
    cacheTime = std::move(caches.time);
    cacheLen = std::move(caches.len);
    // The runtime always supports model state, so a stateful encoder always gets a fresh one.
    // Stateful mode follows the encoder in place: none for a stateless one.
    encoderState = encoder && !encoder->modelDescription().stateDescriptionsByName.empty() ? encoder->makeState()
                                                                                          : nullptr;
    cacheLen->dataPointer<std::int32_t>()[0] = 1;
    melCache.reset();
    prefetchedMel.reset();
    prefetchedEncoded.reset();
    prefetchedEncoderProj.reset();
    prefetchedCacheChannel.reset();
    prefetchedCacheTime.reset();
    prefetchedCacheLen.reset();
    const std::vector<std::int64_t> stateShape{geometry.decoderLayers, 1, geometry.decoderHidden};
    hState = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::Float32);
    cState = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::Float32);
    // Loading refuses a blank id outside 32 bits.
    lastToken = static_cast<std::int32_t>(geometry.blankIdx);
}

void StreamingNemotronMultilingualAsrManager::resetRescueState() {
    rescueSpanStartFrame = 0;
    rescueSpanLastSpeechFrame = 0;
    rescueSpanSpeechWindows = 0;
    rescueSpanPreRollFrames = 0;
    rescueSilentWindowRun = 0;
    rescueSpanOpen = false;
    rescueSpanOverflowed = false;
    inBlankRescue = false;
    rescueSpeechAtFinish = false;
    rescueSpanContinues = false;
    rescueSpanAudio.clear();
    rescuePreRollTail.clear();
    std::lock_guard lock(stateMutex);
    detectedBlankSpanCount_ = 0;
    blankRescueCount_ = 0;
}

void StreamingNemotronMultilingualAsrManager::cleanup() {
    std::lock_guard operation(operationMutex);
    resetStream();
    releaseModelSet();
    cacheChannel.reset();
    cacheTime.reset();
    cacheLen.reset();
    melCache.reset();
    hState.reset();
    cState.reset();
    logger.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

void StreamingNemotronMultilingualAsrManager::releaseModelSet() {
    melExtractor.reset();
    prefetchMelExtractor.reset();
    encoder.reset();
    encoderState.reset();
    decoder.reset();
    joint.reset();
    // The optional decode models too: a later folder without one must not decode with this one's.
    decoderJoint.reset();
    decoderJointArgmax.reset();
    decoderJointNoEncProj.reset();
    jointNoEncProjBatched.reset();
    jointNoEncProjBatchedK = 8;
    encoderPredictionOptions.reset();
    decoderPredictionOptions.reset();
    jointPredictionOptions.reset();
    decoderJointPredictionOptions.reset();
    decoderJointArgmaxPredictionOptions.reset();
    decoderJointNoEncProjPredictionOptions.reset();
    jointNoEncProjBatchedPredictionOptions.reset();
    encoderStepBuf.reset();
    encoderProjStepBuf.reset();
    encProjReusable.reset();
    encProjBatchReusable.reset();
    tokenInputBuf.reset();
    tokenLenBuf.reset();
    // The bias holds token ids of this set's vocabulary; the terms stay for the next one.
    vocabularyBias.reset();
    modelDirectory.reset();
    std::lock_guard lock(stateMutex);
    tokenizer.reset();
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixLogged() {
    try {
        applyForcedPrefixIfNeeded();
    } catch (...) {
        logger.error("Forced prefix seeding failed: " + ASRError::describe(std::current_exception()));
    }
}

void StreamingNemotronMultilingualAsrManager::applyForcedPrefixIfNeeded() {
    std::optional<std::string> language;
    std::shared_ptr<const NemotronMultilingualTokenizer> tags;
    {
        std::lock_guard lock(stateMutex);
        if (!useForcedPrefix || !currentLanguageCode)
            return;
        language = currentLanguageCode;
        tags = tokenizer;
    }
    // Only the bare prediction network can be stepped without an encoder frame.
    if (!tags || !decoder || !hState || !cState)
        return;
    const auto tagId = tags->langTagTokenId(*language);
    if (!tagId) {
        logger.info("Forced prefix: no lang-tag token for " + *language + "; skipping seed");
        return;
    }
    // The tag set comes from metadata; an id the encoder's 32-bit token input cannot hold is no tag.
    if (*tagId < std::numeric_limits<std::int32_t>::min() || *tagId > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("Language tag token id " + std::to_string(*tagId) +
                                         " does not fit a 32-bit token");
    const auto token = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, 1}, MLMultiArrayDataType::Int32);
    token->dataPointer<std::int32_t>()[0] = static_cast<std::int32_t>(*tagId);
    const auto tokenLength = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::Int32);
    tokenLength->dataPointer<std::int32_t>()[0] = 1;
    MLDictionaryFeatureProvider inputs;
    inputs.set("token", MLFeatureValue::withMultiArray(token));
    inputs.set("token_length", MLFeatureValue::withMultiArray(tokenLength));
    inputs.set("h_in", MLFeatureValue::withMultiArray(hState));
    inputs.set("c_in", MLFeatureValue::withMultiArray(cState));
    const auto output = decoder->prediction(inputs);
    const FiniteOutputReader outputs = StreamingArrayOps::outputs(*output, "Forced prefix decoder");
    // The seeded state goes into every later step, as the state it replaces.
    auto seededH = outputs.shaped("h_out", hState->shape());
    cState = outputs.shaped("c_out", cState->shape());
    hState = std::move(seededH);
    lastToken = static_cast<std::int32_t>(*tagId);
    recordDetectedLanguage(*language);
    logger.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tagId) + " for " +
                *language);
}

} // namespace DuzezorEduzu
