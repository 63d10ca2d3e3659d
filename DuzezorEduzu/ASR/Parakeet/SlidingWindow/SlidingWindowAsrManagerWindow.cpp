// One window of the sliding-window recogniser: decode, take-back of revised tokens, text, rescoring,
// confirmation and the update.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

std::string slidingFixed(double value, const char *format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Lower-cased, then without punctuation, spaces or tabs at either end.
std::string slidingNormalizedWord(const std::string &word) {
    const std::u32string scalars = UnicodeUtf8::scalars(UnicodeUtf8::lowercased(word));
    const auto strip = [](char32_t c) { return c == U' ' || c == U'\t' || u_ispunct(static_cast<UChar32>(c)); };
    std::size_t begin = 0;
    std::size_t end = scalars.size();
    while (begin < end && strip(scalars[begin]))
        ++begin;
    while (end > begin && strip(scalars[end - 1]))
        --end;
    return UnicodeUtf8::fromScalars(std::u32string_view(scalars).substr(begin, end - begin));
}

// The term as the final text ends with it: the arbitration carries the replaced words' quotation marks
// and sentence punctuation onto the term, and take-back must find the text as it was shown. The bare
// term when the final text does not end with it.
std::string slidingRenderedTerm(const std::string &term, const std::vector<std::string> &finalWords) {
    const std::size_t count = SlidingWindowRendering::spaceSeparated(term).size();
    if (count == 0 || count > finalWords.size())
        return term;
    std::string rendered;
    for (auto word = finalWords.end() - static_cast<std::ptrdiff_t>(count); word != finalWords.end(); ++word)
        rendered += (rendered.empty() ? "" : " ") + *word;
    return slidingNormalizedWord(rendered) == slidingNormalizedWord(term) ? rendered : term;
}

} // namespace

std::vector<int> SlidingWindowAsrManager::applyGlobalFrameOffset(const std::vector<int> &timestamps,
                                                                 long long windowStartSample) {
    const long long offset = windowStartSample / samplesPerFrame;
    if (timestamps.empty() || offset == 0)
        return timestamps;
    std::vector<int> shifted;
    shifted.reserve(timestamps.size());
    for (const int frame : timestamps) {
        // Frames are ints; a window so far into the stream that its frames do not fit has no place.
        const long long global = frame + offset;
        if (offset < 0 || global > std::numeric_limits<int>::max())
            throw std::out_of_range("applyGlobalFrameOffset: windowStartSample " + std::to_string(windowStartSample) +
                                    " puts frame " + std::to_string(frame) + " outside the frame range");
        shifted.push_back(static_cast<int>(global));
    }
    return shifted;
}

std::string SlidingWindowAsrManager::appendingVolatile(const std::string &first, const std::string &second) {
    if (first.empty())
        return second;
    if (second.empty())
        return first;
    return first + " " + second;
}

std::optional<std::string>
SlidingWindowAsrManager::renderedLastWord(const std::string &rawText, const std::string &finalText,
                                          const std::vector<VocabularyRescorer::RescoringResult> &replacements) {
    const std::vector<std::string> rawWords = SlidingWindowRendering::spaceSeparated(rawText);
    if (rawWords.empty())
        return std::nullopt;
    const std::string last = slidingNormalizedWord(rawWords.back());
    const std::vector<std::string> finalWords = SlidingWindowRendering::spaceSeparated(finalText);
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        if (!it->shouldReplace || slidingNormalizedWord(it->originalWord) != last)
            continue;
        if (it->replacementWord && !it->replacementWord->empty())
            return slidingRenderedTerm(*it->replacementWord, finalWords);
        break;
    }
    if (finalWords.empty())
        return std::nullopt;
    return finalWords.back();
}

double SlidingWindowAsrManager::receivedSeconds() const {
    return static_cast<double>(bufferStartIndex_ + static_cast<long long>(intake_.size())) /
           samplesPerSecond;
}

void SlidingWindowAsrManager::takeBackRevisedTokens(int dropped,
                                                    const SlidingWindowBatchRecognizer &recognizer) {
    const auto count = static_cast<long long>(accumulatedTokens_.size());
    // Taking back the whole list is left alone, as the seam logic may report it for a fresh window.
    if (dropped <= 0 || dropped >= count)
        return;
    {
        std::lock_guard state(stateMutex_);
        accumulatedTokens_.resize(accumulatedTokens_.size() - static_cast<std::size_t>(dropped));
        const std::size_t stamps = std::min(static_cast<std::size_t>(dropped), accumulatedTokenTimestamps_.size());
        accumulatedTokenTimestamps_.resize(accumulatedTokenTimestamps_.size() - stamps);
    }
    // The words the removed tokens rendered, replacements included, not the text they decode to: a
    // replacement shows other words, and one over kept words too is undone rather than lost whole.
    const auto revisions =
        rendering_.takeBack(static_cast<std::size_t>(dropped), [&recognizer](const std::vector<int> &tokens) {
            return recognizer.convertTokensToText(tokens);
        });
    if (!asrManager_)
        return;
    std::lock_guard state(stateMutex_);
    for (const auto &revision : revisions)
        SlidingWindowRendering::revise(volatileTranscript_, confirmedTranscript_, revision);
}

void SlidingWindowAsrManager::processWindow(std::span<const float> window, long long windowStartSample,
                                            bool isLastChunk, std::stop_token stop) {
    const auto windowBegan = std::chrono::steady_clock::now();
    if (!decoderState_) {
        logger_.error("Decoder state not initialized");
        return;
    }
    if (!asrManager_)
        return;
    const std::shared_ptr<SlidingWindowBatchRecognizer> recognizer = asrManager_;

    // A window that fails anywhere is counted, recorded and logged, and the decoder starts afresh; the
    // stream goes on and finish() reports the loss. Nothing leaves this thread: an escaping error would
    // end the process.
    const auto failWindow = [&](const std::exception_ptr &error) {
        const auto wrapped = SlidingWindowAsrError::modelProcessingFailed(error);
        int failures = 0;
        {
            std::lock_guard lock(stateMutex_);
            failures = ++failedWindowCount_;
            lastWindowError_ = wrapped;
        }
        logger_.error("Model processing error (window failure #" + std::to_string(failures) +
                      "): " + wrapped.what());
        attemptErrorRecovery(std::make_exception_ptr(wrapped));
    };
    // A cancelled window ends silently.
    const auto stopped = [&] {
        try {
            throw;
        } catch (const CancellationError &) {
            return true;
        } catch (...) {
            return stop.stop_requested();
        }
    };

    TdtDecoderState state = TdtDecoderState::from(*decoderState_);
    const int frameOffset = static_cast<int>(windowStartSample / samplesPerFrame);
    SlidingWindowBatchRecognizer::WindowTranscription decoded;
    try {
        decoded = recognizer->transcribeChunk(window, state, accumulatedTokens_, accumulatedTokenTimestamps_,
                                              frameOffset, isLastChunk, config_.language(), stop);
    } catch (...) {
        if (!stopped())
            failWindow(std::current_exception());
        return;
    }

    // What can still fail (the absolute frames, the text, a caller's rescorer) is worked out before the
    // stream's state changes, so such a window fails as a decode does and leaves nothing half applied.
    std::vector<int> absoluteTimestamps;
    ASRResult result;
    double processingTime = 0.0;
    std::string finalText;
    std::optional<std::vector<std::string>> detectedTerms;
    std::optional<std::vector<std::string>> appliedTerms;
    std::vector<VocabularyRescorer::RescoringResult> replacements;
    try {
        absoluteTimestamps = applyGlobalFrameOffset(decoded.timestamps, windowStartSample);
        processingTime =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - windowBegan).count();
        result.text = recognizer->convertTokensToText(decoded.tokens);
        result.tokenTimings =
            recognizer->createTokenTimings(decoded.tokens, absoluteTimestamps, decoded.confidences, {});
        result.confidence = recognizer->calculateConfidence(
            static_cast<int>(decoded.tokens.size()), UnicodeUtf8::trimmedWhiteSpace(result.text).empty(),
            decoded.confidences);
        result.duration = static_cast<double>(window.size()) / recognizer->sampleRate();
        result.processingTime = processingTime;

        finalText = result.text;
        if (vocabularyBoosting_) {
            const std::vector<TokenTiming> relativeTimings =
                recognizer->createTokenTimings(decoded.tokens, decoded.timestamps, decoded.confidences, {});
            const auto output = vocabularyBoosting_->rescore(result.text, relativeTimings, window);
            std::vector<std::string> applied;
            if (output) {
                for (const auto &replacement : output->replacements)
                    if (replacement.shouldReplace) {
                        replacements.push_back(replacement);
                        if (replacement.replacementWord)
                            applied.push_back(*replacement.replacementWord);
                    }
                finalText = output->text;
                detectedTerms = output->detectedTerms;
            } else {
                detectedTerms = std::vector<std::string>{};
            }
            if (!applied.empty())
                appliedTerms = std::move(applied);
        }
    } catch (...) {
        if (!stopped())
            failWindow(std::current_exception());
        return;
    }

    try {
        {
            std::lock_guard lock(stateMutex_);
            decoderState_ = std::move(state);
        }
        takeBackRevisedTokens(decoded.droppedPreviousTokens, *recognizer);
        if (!asrManager_)
            return;

        {
            std::lock_guard lock(stateMutex_);
            accumulatedTokens_.insert(accumulatedTokens_.end(), decoded.tokens.begin(), decoded.tokens.end());
            for (std::size_t i = 0; i < decoded.tokens.size(); ++i)
                accumulatedTokenTimestamps_.push_back(i < absoluteTimestamps.size() ? absoluteTimestamps[i]
                                                                                    : -1);
            if (!absoluteTimestamps.empty())
                lastProcessedFrame_ =
                    std::max(lastProcessedFrame_,
                             *std::max_element(absoluteTimestamps.begin(), absoluteTimestamps.end()));
            ++segmentIndex_;
            ++processedChunks_;
        }
        logger_.debug("Chunk " + std::to_string(processedChunks_) + ": '" + result.text +
                      "', time: " + slidingFixed(processingTime, "%.3f") + "s)");

        const bool shouldConfirm = receivedSeconds() >= config_.minContextForConfirmation() &&
                                   static_cast<double>(result.confidence) >= config_.confirmationThreshold();

        ASRResult forTranscript = result;
        const std::string rawText = result.text;
        forTranscript.text = finalText;
        forTranscript.ctcDetectedTerms = detectedTerms;
        forTranscript.ctcAppliedTerms = appliedTerms;
        std::vector<SlidingWindowRendering::Replacement> shownReplacements;
        for (const auto &replacement : replacements)
            if (replacement.replacementWord && !replacement.replacementWord->empty())
                shownReplacements.push_back({replacement.originalWord, *replacement.replacementWord});
        rendering_.append(decoded.tokens, rawText, finalText, shownReplacements, slidingNormalizedWord);
        updateTranscriptionState(forTranscript, shouldConfirm);
        {
            std::lock_guard lock(stateMutex_);
            lastWindowRenderedLastWord_ = renderedLastWord(rawText, finalText, replacements);
        }

        SlidingWindowTranscriptionUpdate update;
        update.text = finalText;
        update.isConfirmed = shouldConfirm;
        update.confidence = result.confidence;
        update.timestamp = std::chrono::system_clock::now();
        update.tokenIds = decoded.tokens;
        update.tokenTimings = result.tokenTimings.value_or(std::vector<TokenTiming>{});
        update.ctcDetectedTerms = std::move(detectedTerms);
        update.ctcAppliedTerms = std::move(appliedTerms);
        updates_->yield(std::move(update));
    } catch (...) {
        if (!stopped())
            failWindow(std::current_exception());
    }
}

void SlidingWindowAsrManager::updateTranscriptionState(const ASRResult &result, bool shouldConfirm) {
    const double seconds = receivedSeconds();
    const std::string confidence = StringUtils::formatDecimal(result.confidence);
    if (shouldConfirm) {
        {
            std::lock_guard lock(stateMutex_);
            if (!volatileTranscript_.empty())
                confirmedTranscript_ = appendingVolatile(confirmedTranscript_, volatileTranscript_);
            volatileTranscript_ = result.text;
        }
        logger_.debug("CONFIRMED (" + confidence + ", " + slidingFixed(seconds, "%.1f") +
                      "s context): promoted to confirmed; new volatile '" + result.text + "'");
        return;
    }
    {
        std::lock_guard lock(stateMutex_);
        volatileTranscript_ = appendingVolatile(volatileTranscript_, result.text);
    }
    const std::string reason = seconds >= config_.minContextForConfirmation()
                                   ? std::string("low confidence")
                                   : "insufficient context (" + slidingFixed(seconds, "%.1f") + "s)";
    logger_.debug("VOLATILE (" + confidence + "): " + reason + " - updated volatile '" + result.text + "'");
}

} // namespace DuzezorEduzu
