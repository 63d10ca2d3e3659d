// The end of an utterance and the texts of the multilingual recogniser: finish, the partial
// transcript, the last-finish snapshot and the terminal-punctuation tidy.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <array>

namespace DuzezorEduzu {

namespace Unicode = platform::text::UnicodeText;

std::string StreamingNemotronMultilingualAsrManager::finish() {
    return partialDelivery.runThenDeliver(operationMutex, [this] { return finishUtterance(); });
}

std::string StreamingNemotronMultilingualAsrManager::finishUtterance() {
    std::shared_ptr<const NemotronMultilingualTokenizer> words;
    {
        std::lock_guard lock(stateMutex);
        words = tokenizer;
    }
    if (!isReady() || !words)
        throw ASRError::notLoaded("StreamingNemotronMultilingualAsrManager", "loadModels() or loadFromShared()");
    refuseBrokenStream();

    // The resampler's tail belongs to this utterance.
    {
        std::lock_guard lock(stateMutex);
        intake.flushResampler();
    }
    // Every whole chunk first, so nothing appended without process() is lost; then the rest, padded.
    drainWholeChunks();
    const std::int64_t chunkLength = config().chunkSamples();
    const std::size_t waiting = intake.size();
    std::int64_t padded = 0;
    if (waiting > 0 && !isReady())
        throw ASRError::notLoaded("StreamingNemotronMultilingualAsrManager", "loadModels() or loadFromShared()"); // a partial callback cleaned up meanwhile
    if (waiting > 0 && chunkLength > 0) {
        const auto c = static_cast<std::size_t>(chunkLength);
        {
            std::lock_guard lock(stateMutex);
            intake.pad(c - waiting);
        }
        try {
            // The tracker hears the window the caller's last samples reach into, not the zeros beyond it.
            runBufferedChunk(std::nullopt, (waiting + 1279) / 1280 * 1280);
        } catch (...) {
            std::lock_guard lock(stateMutex);
            if (intake.size() == c) {
                intake.removeBack(c - waiting); // not decoded: the padding goes again
            } else {
                intake.consume(intake.size());
                intake.compact();
            }
            throw;
        }
        std::lock_guard lock(stateMutex);
        intake.consume(intake.size());
        intake.compact();
        padded = static_cast<std::int64_t>(c - waiting);
    }

    if (blankRescueEnabled() && rescueRmsThreshold() > 0 && rescueSpanOpen) {
        const bool speechAtEnd = rescueSilentWindowRun == 0;
        closeSpanAndMaybeRescue();
        rescueSpeechAtFinish = speechAtEnd;
    }

    std::string text;
    bool tidy = false;
    std::optional<std::string> language;
    {
        std::lock_guard lock(stateMutex);
        const NemotronMultilingualDecoded decoded = words->decode(std::span<const int>(accumulatedTokenIds));
        if (!firstDetectedLanguage)
            firstDetectedLanguage = decoded.detectedLanguage;
        lastFinishTokenCount = static_cast<std::int64_t>(accumulatedTokenIds.size());
        lastFinishDetectedLanguage = firstDetectedLanguage;
        lastFinishProcessedChunks = processedChunks;
        lastFinishTokenTimings = onCallerTimeline(std::move(accumulatedTokenTimings));
        accumulatedTokenTimings.clear();
        // A token the model put into the padding is no later than the caller's last sample.
        const double audioEnd =
            static_cast<double>(absoluteFrameBase * 1280 - padded - timelinePaddingSamples) / 16000.0;
        for (TokenTiming &timing : lastFinishTokenTimings) {
            timing.startTime = std::min(timing.startTime, audioEnd);
            timing.endTime = std::min(timing.endTime, audioEnd);
        }
        // Audio after this finish goes on from the end of the caller's samples, not of the padding.
        timelinePaddingSamples += padded;
        accumulatedTokenIds.clear();
        text = decoded.text;
        tidy = appendTerminalPunctuation_;
        language = lastFinishDetectedLanguage;
    }
    if (vocabularyBias)
        vocabularyBias->resetMatchState();
    chunksThisStream = 0;
    return tidy ? tidyTerminalPunctuation(text, language) : text;
}

StreamingNemotronMultilingualAsrManager::FinishResult
StreamingNemotronMultilingualAsrManager::finishWithTokenTimings() {
    // Text and timings are taken together, before the callbacks run: one that resets or finishes again
    // on the last partial would otherwise leave the text beside another finish's timings.
    return partialDelivery.runThenDeliver(operationMutex, [this] {
        std::string text = finishUtterance();
        std::lock_guard lock(stateMutex);
        return FinishResult{std::move(text), lastFinishTokenTimings};
    });
}

std::string StreamingNemotronMultilingualAsrManager::getPartialTranscript() {
    std::lock_guard lock(stateMutex);
    if (!tokenizer)
        return "";
    const NemotronMultilingualDecoded decoded = tokenizer->decode(std::span<const int>(accumulatedTokenIds));
    if (!firstDetectedLanguage)
        firstDetectedLanguage = decoded.detectedLanguage;
    return decoded.text;
}

std::vector<TokenTiming> StreamingNemotronMultilingualAsrManager::getTokenTimings() const {
    std::lock_guard lock(stateMutex);
    return onCallerTimeline(accumulatedTokenTimings);
}

std::vector<TokenTiming>
StreamingNemotronMultilingualAsrManager::onCallerTimeline(std::vector<TokenTiming> timings) const {
    if (timelinePaddingSamples == 0)
        return timings;
    const double shift = static_cast<double>(timelinePaddingSamples) / 16000.0;
    for (TokenTiming &timing : timings) {
        timing.startTime -= shift;
        timing.endTime -= shift;
    }
    return timings;
}

StreamingNemotronMultilingualAsrManager::DecodeStats
StreamingNemotronMultilingualAsrManager::lastDecodeStats() const {
    std::lock_guard lock(stateMutex);
    return {lastFinishTokenCount, lastFinishDetectedLanguage, lastFinishProcessedChunks};
}

std::string
StreamingNemotronMultilingualAsrManager::tidyTerminalPunctuation(const std::string &text,
                                                                 const std::optional<std::string> &language) {
    const icu::UnicodeString trimmed = Unicode::trimmedWhiteSpace(Unicode::fromUtf8(text));
    if (trimmed.isEmpty())
        return text;
    // Characters as a reader sees them: the first may map to several when upper-cased ("ß" to "SS").
    const std::vector<int32_t> bounds = Unicode::characterBoundaries(trimmed);
    const int32_t firstEnd = bounds.size() > 1 ? bounds[1] : trimmed.length();
    const int32_t lastStart = bounds.size() > 1 ? bounds[bounds.size() - 2] : 0;
    icu::UnicodeString result = Unicode::uppercased(icu::UnicodeString(trimmed, 0, firstEnd));
    result.append(icu::UnicodeString(trimmed, firstEnd));
    const std::string last = Unicode::toUtf8(icu::UnicodeString(trimmed, lastStart));
    static const std::array<std::string, 7> terminal{".", "!", "?", "。", "！", "？", "…"};
    for (const auto &mark : terminal)
        if (last == mark)
            return Unicode::toUtf8(result);
    const bool ideographic = language && (language->starts_with("zh") || language->starts_with("ja"));
    return Unicode::toUtf8(result) + (ideographic ? "。" : ".");
}

} // namespace DuzezorEduzu
