// The audio path of the streaming unified recogniser: window planning and decoding, trimming, and the
// segment rescoring of a vocabulary session.
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedEncoderRun.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedTokenTimings.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"

#include <algorithm>
#include <cmath>

namespace DuzezorEduzu {

namespace {

// Refuses, naming the settings that make it, a window the encoder's "mel" input is not computed from:
// checked before the window is allocated, not by the encoder after.
void requireWindowTheEncoderTakes(const platform::coreml::MLModel &encoder, std::int64_t hop,
                                  const UnifiedConfig &config) {
    const auto shape = declaredInputShape(encoder, "mel");
    if (!shape || shape->size() != 3 || (*shape)[2] < 1)
        return; // a free or undeclared length: the encoder's own prediction says what it takes
    const std::int64_t frames = (*shape)[2];
    if (config.windowSamples() / hop + 1 == frames)
        return;
    throw ASRError::processingFailed(
        "UnifiedConfig: (leftFrames + chunkFrames + rightFrames) x frameSamples = (" +
        std::to_string(config.leftFrames()) + " + " + std::to_string(config.chunkFrames()) + " + " +
        std::to_string(config.rightFrames()) + ") x " + std::to_string(config.frameSamples()) + " = " +
        std::to_string(config.windowSamples()) + " samples, but the encoder takes " + std::to_string(frames) +
        " mel frames, a window of " + std::to_string((frames - 1) * hop) + " samples");
}

// Where a timing list may be cut into a segment of whole words: all of it when forced, else before the
// last word start, provided some word precedes it.
std::optional<std::size_t> unifiedSegmentCut(const std::vector<TokenTiming> &timings, bool force) {
    if (timings.empty())
        return std::nullopt;
    if (force)
        return timings.size();
    for (std::size_t i = timings.size(); i-- > 0;)
        if (!timings[i].token.empty() && timings[i].token.front() == ' ')
            return i >= 1 ? std::optional<std::size_t>(i) : std::nullopt;
    return std::nullopt;
}

} // namespace

void StreamingUnifiedAsrManager::processBufferedAudio() {
    callbackDelivery_.runThenDeliver(operationMutex_, [this] {
        if (!models_.melExtractor || !models_.encoder || !models_.decoder || !models_.jointDecision)
            throw ASRError::notLoaded("StreamingUnifiedAsrManager", "loadModels()");
        runWindows(false);
    });
}

std::string StreamingUnifiedAsrManager::finish() {
    return callbackDelivery_.runThenDeliver(operationMutex_, [this] {
        if (!models_.melExtractor || !models_.encoder || !models_.decoder || !models_.jointDecision ||
            !models_.tokenizer)
            throw ASRError::notLoaded("StreamingUnifiedAsrManager", "loadModels()");
        {
            // The resampler's tail belongs to this stream's last window; what comes later, to no window.
            std::lock_guard lock(stateMutex_);
            if (!finished_)
                mirrorForVocabLocked(intake_.flushResampler());
            finished_ = true;
        }
        runWindows(true);
        std::lock_guard lock(stateMutex_);
        return currentTextLocked();
    });
}

void StreamingUnifiedAsrManager::runWindows(bool isFinal) {
    for (;;) {
        std::int64_t total = 0;
        {
            std::lock_guard lock(stateMutex_);
            total = samplesGlobalStart_ + static_cast<std::int64_t>(intake_.size());
        }
        const UnifiedStreamingWindower before = windower_;
        const auto plan = windower_.nextWindow(total, isFinal);
        if (!plan)
            break;
        try {
            processWindow(*plan);
        } catch (...) {
            // No window follows the last one to decode its frames from its left context: it is planned
            // again by the next finish(), which would otherwise return the text without them.
            if (windower_.finalFlushEmitted) {
                windower_.consumedSamples = before.consumedSamples;
                windower_.finalFlushEmitted = before.finalFlushEmitted;
            }
            throw;
        }
        trimSamples();
        // The window's text goes out now; a reset by its callback leaves no further window.
        deliverBetweenChunks();
    }
    rescoreSegment(isFinal);
}

void StreamingUnifiedAsrManager::processWindow(const UnifiedStreamingWindower::Plan &plan) {
    if (!models_.melExtractor || !models_.encoder)
        throw ASRError::notLoaded("StreamingUnifiedAsrManager", "loadModels()");
    requireWindowTheEncoderTakes(*models_.encoder, models_.melExtractor->hopLength(), config_);
    const auto window = static_cast<std::size_t>(config_.windowSamples());
    std::vector<float> buffer(window, 0.0f);
    std::int64_t validCount = 0;
    {
        std::lock_guard lock(stateMutex_);
        const std::int64_t localStart = plan.startSample - samplesGlobalStart_;
        const std::int64_t localEnd = plan.endSample - samplesGlobalStart_;
        if (localStart < 0 || localEnd > static_cast<std::int64_t>(intake_.size()) ||
            localEnd - localStart > static_cast<std::int64_t>(window))
            throw ASRError::processingFailed("Streaming window out of range (trimmed too aggressively)");
        validCount = std::max<std::int64_t>(0, localEnd - localStart);
        std::copy_n(intake_.begin() + localStart, validCount, buffer.begin());
    }
    const UnifiedEncoded encoded =
        runUnifiedEncoder(*models_.encoder, *models_.melExtractor, buffer, validCount);
    std::int64_t first = windower_.decodedFrames - plan.startFrame;
    const std::int64_t last = encoded.validFrames - plan.rightContextFrames;
    if (first < 0 && last > 0) {
        // Failed windows left frames that have now passed out of every window's context: they can never
        // be decoded. Decoding goes on from this window's first frame rather than stopping for good.
        logger_.warning("Encoder frames " + std::to_string(windower_.decodedFrames) + " to " +
                        std::to_string(plan.startFrame - 1) +
                        " left the context after failed windows and are not decoded");
        first = 0;
    }
    if (first < 0 || last <= first || !models_.rnntDecoder) {
        if (first >= 0 && last > first)
            windower_.decodedFrames = plan.startFrame + last;
        std::lock_guard lock(stateMutex_);
        ++processedChunks_;
        return;
    }
    // Frames count as decoded only once decoding succeeded; after a failure the next window takes them
    // from its left context.
    const auto emissions = models_.rnntDecoder->decode(*encoded.encoder, first, last, plan.startFrame);
    windower_.decodedFrames = plan.startFrame + last;

    PartialTranscriptCallback callback;
    std::string text;
    {
        std::lock_guard lock(stateMutex_);
        const double frameSeconds =
            static_cast<double>(config_.frameSamples()) / static_cast<double>(config_.sampleRate());
        for (const auto &emission : emissions) {
            accumulatedTokenIds_.push_back(emission.token);
            const auto piece = models_.tokenizer ? models_.tokenizer->piece(emission.token) : std::nullopt;
            if (!piece)
                continue;
            const double start = static_cast<double>(emission.frame * config_.frameSamples()) /
                                 static_cast<double>(config_.sampleRate());
            const TokenTiming entry{unifiedPieceText(*piece), static_cast<int>(emission.token), start,
                                    start + frameSeconds, emission.prob};
            appendTimingClippingEnd(pendingTokenTimings_, entry);
            if (vocabularyBoosting_)
                appendTimingClippingEnd(vocabTimings_, entry);
            else
                transcriptCache_ += entry.token;
        }
        ++processedChunks_;
        if (!emissions.empty() && partialCallback_) {
            callback = partialCallback_;
            text = currentTextLocked();
        }
    }
    if (callback)
        callbackDelivery_.queue([callback = std::move(callback), text = std::move(text)] { callback(text); });
}

void StreamingUnifiedAsrManager::trimSamples() {
    const std::int64_t keepFrom = windower_.consumedSamples - config_.windowSamples();
    std::lock_guard lock(stateMutex_);
    if (samplesGlobalStart_ >= keepFrom)
        return;
    const std::int64_t d = keepFrom - samplesGlobalStart_;
    if (d > static_cast<std::int64_t>(intake_.size()))
        return;
    intake_.dropFront(static_cast<std::size_t>(d));
    samplesGlobalStart_ = keepFrom;
}

void StreamingUnifiedAsrManager::dropVocabAudioLocked(std::int64_t count) {
    if (count <= 0)
        return;
    const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(vocabAudio_.size()));
    vocabAudio_.erase(vocabAudio_.begin(), vocabAudio_.begin() + static_cast<std::ptrdiff_t>(n));
    vocabAudioGlobalStart_ += n;
}

void StreamingUnifiedAsrManager::rescoreSegment(bool force) {
    std::shared_ptr<const TranscriptRescoring> session;
    std::string segmentText;
    std::vector<TokenTiming> localTimings;
    std::vector<float> audio;
    std::size_t cut = 0;
    bool dropped = false;
    const double sampleRate = static_cast<double>(config_.sampleRate());
    {
        std::lock_guard lock(stateMutex_);
        session = vocabularyBoosting_;
        if (!session)
            return;
        if (vocabTimings_.empty()) {
            dropVocabAudioLocked(static_cast<std::int64_t>(vocabAudio_.size()) - config_.windowSamples());
            return;
        }
        if (!force && static_cast<double>(vocabAudio_.size()) < sampleRate * vocabSegmentSeconds)
            return;
        const auto found = unifiedSegmentCut(vocabTimings_, force);
        if (!found)
            return;
        cut = *found;
        const double s0 = static_cast<double>(vocabAudioGlobalStart_) / sampleRate;
        for (std::size_t i = 0; i < cut; ++i) {
            const TokenTiming &entry = vocabTimings_[i];
            segmentText += entry.token;
            if (entry.startTime < s0) {
                dropped = true;
                continue;
            }
            TokenTiming local = entry;
            local.startTime -= s0;
            local.endTime = std::max(0.0, local.endTime - s0);
            localTimings.push_back(std::move(local));
        }
        if (!dropped)
            audio = vocabAudio_;
    }

    std::string newText = segmentText;
    if (!dropped) {
        // The rescorer may take a while: appends go on meanwhile, at the end of the buffers.
        if (const auto output = session->rescore(segmentText, localTimings, audio))
            newText = (!segmentText.empty() && segmentText.front() == ' ' ? " " : "") + output->text;
    }

    PartialTranscriptCallback callback;
    std::string text;
    {
        std::lock_guard lock(stateMutex_);
        rescoredTranscript_ += newText;
        vocabTimings_.erase(vocabTimings_.begin(), vocabTimings_.begin() + static_cast<std::ptrdiff_t>(cut));
        if (!vocabTimings_.empty()) {
            const double keepSeconds = vocabTimings_.front().startTime - vocabPreRollSeconds;
            const auto keepFrom = static_cast<std::int64_t>(std::trunc(keepSeconds * sampleRate));
            if (vocabAudioGlobalStart_ < keepFrom)
                dropVocabAudioLocked(keepFrom - vocabAudioGlobalStart_);
        } else {
            dropVocabAudioLocked(static_cast<std::int64_t>(vocabAudio_.size()));
        }
        if (newText != segmentText && partialCallback_) {
            callback = partialCallback_;
            text = currentTextLocked();
        }
    }
    if (callback)
        callbackDelivery_.queue([callback = std::move(callback), text = std::move(text)] { callback(text); });
}

} // namespace DuzezorEduzu
