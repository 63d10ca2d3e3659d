// Construction, vocabulary set-up, reset, clean-up and the getters of the streaming unified
// recogniser.
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Text/HorizontalSpace.h"

namespace DuzezorEduzu {

using platform::coreml::MLModelConfiguration;

StreamingUnifiedAsrManager::StreamingUnifiedAsrManager(std::optional<MLModelConfiguration> configuration,
                                                       UnifiedConfig config,
                                                       UnifiedEncoderPrecision encoderPrecision)
    : UnifiedManagerLoading(std::move(configuration), config, encoderPrecision, "UnifiedStreaming"),
      windower_(config) {}

StreamingUnifiedAsrManager::~StreamingUnifiedAsrManager() = default;

std::string StreamingUnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (" + std::to_string(config_.latencyMs()) + "ms)";
}

UnifiedLoadPlan StreamingUnifiedAsrManager::loadPlan() const {
    const bool fp16 = encoderPrecision_ == UnifiedEncoderPrecision::fp16;
    return UnifiedLoadPlan{
        ModelNames::ParakeetUnified::streamingEncoderFile(encoderPrecision_, config_.contextSuffix()),
        fp16 ? std::optional<std::string>("fp16") : std::nullopt, config_.windowSamples(),
        "Loading Parakeet Unified CoreML models from ",
        "Parakeet Unified models loaded (latency " + std::to_string(config_.latencyMs()) + "ms)."};
}

void StreamingUnifiedAsrManager::configureVocabularyBoosting(
    std::shared_ptr<const TranscriptRescoring> session, std::size_t termCount) {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        if (session) {
            // What was decoded before the session is committed as it stands.
            rescoredTranscript_ += transcriptCache_;
            transcriptCache_.clear();
        } else {
            // Rescoring ends: the committed and the pending text become the plain text, so none is lost.
            std::string text = std::move(rescoredTranscript_);
            for (const auto &timing : vocabTimings_)
                text += timing.token;
            transcriptCache_ = std::move(text) + transcriptCache_;
            rescoredTranscript_.clear();
            vocabTimings_.clear();
        }
        vocabularyBoosting_ = std::move(session);
        vocabAudio_.clear();
        vocabAudioGlobalStart_ = samplesGlobalStart_ + static_cast<std::int64_t>(intake_.size());
    }
    logger_.info("Vocabulary boosting configured with " + std::to_string(termCount) + " terms");
}

void StreamingUnifiedAsrManager::appendAudio(const platform::audio::PCMBuffer &buffer) {
    std::lock_guard lock(stateMutex_);
    if (finished_) {
        // Nothing decodes it until reset(), so it is not kept; said once, so the caller learns why.
        if (!warnedAfterFinish_) {
            warnedAfterFinish_ = true;
            logger_.warning("Audio after finish() is dropped: this stream has ended until reset()");
        }
        return;
    }
    // One NaN, infinity or far sample would spoil every window that holds it: the intake refuses its
    // buffer, and the stream goes on with the next.
    mirrorForVocabLocked(intake_.append(buffer));
}

void StreamingUnifiedAsrManager::mirrorForVocabLocked(std::span<const float> appended) {
    if (vocabularyBoosting_)
        vocabAudio_.insert(vocabAudio_.end(), appended.begin(), appended.end());
}

void StreamingUnifiedAsrManager::reset() {
    std::lock_guard operation(operationMutex_);
    {
        std::lock_guard lock(stateMutex_);
        intake_.startStream();
        samplesGlobalStart_ = 0;
        accumulatedTokenIds_.clear();
        transcriptCache_.clear();
        pendingTokenTimings_.clear();
        rescoredTranscript_.clear();
        vocabTimings_.clear();
        vocabAudio_.clear();
        processedChunks_ = 0;
        vocabAudioGlobalStart_ = 0;
        finished_ = false;
        warnedAfterFinish_ = false;
    }
    windower_ = UnifiedStreamingWindower(config_);
    if (models_.rnntDecoder)
        models_.rnntDecoder->reset();
}

void StreamingUnifiedAsrManager::cleanup() {
    try {
        reset();
    } catch (...) {
        // Clean-up never fails; the models go either way.
    }
    std::lock_guard operation(operationMutex_);
    releaseModelsLocked();
    logger_.info("StreamingUnifiedAsrManager resources cleaned up");
}

void StreamingUnifiedAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    std::lock_guard lock(stateMutex_);
    partialCallback_ = std::move(callback);
}

std::string StreamingUnifiedAsrManager::getPartialTranscript() const {
    std::lock_guard lock(stateMutex_);
    return currentTextLocked();
}

std::string StreamingUnifiedAsrManager::currentTextLocked() const {
    std::string text;
    if (!vocabularyBoosting_) {
        text = transcriptCache_;
    } else {
        text = rescoredTranscript_;
        for (const auto &timing : vocabTimings_)
            text += timing.token;
    }
    return std::string(trimmingScalars(text, [](std::int32_t c) { return c == ' ' || c == '\t'; }));
}

std::vector<TokenTiming> StreamingUnifiedAsrManager::consumeTokenTimings() {
    std::lock_guard lock(stateMutex_);
    std::vector<TokenTiming> taken;
    taken.swap(pendingTokenTimings_);
    return taken;
}

std::vector<WordTiming> StreamingUnifiedAsrManager::consumeWordTimings() {
    return buildWordTimings(consumeTokenTimings());
}

} // namespace DuzezorEduzu
