// Decoding one window of a sliding-window stream and joining it to the transcript before it.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrInferencePipeline.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <limits>
#include <mutex>

namespace DuzezorEduzu {

namespace {

// Frames before the previous trailing word from which the new window may emit again.
constexpr int windowSeamMarginFrames = 5;
constexpr int windowSeamJitterFrames = 5;
constexpr int windowSeamFrameTolerance = 10;
constexpr int windowRepeatMaxOverlap = 12;

std::vector<std::string> windowPieces(const Vocabulary &vocabulary, const std::vector<int> &tokens) {
    std::vector<std::string> pieces;
    pieces.reserve(tokens.size());
    for (const int token : tokens) {
        const auto found = vocabulary.find(token);
        pieces.push_back(found == vocabulary.end() ? std::string() : found->second);
    }
    return pieces;
}

std::vector<int> windowShifted(const std::vector<int> &frames, int offset) {
    std::vector<int> shifted(frames);
    for (int &frame : shifted)
        frame += offset;
    return shifted;
}

template <class T> void windowDropFront(std::vector<T> &list, std::size_t count) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size())));
}

} // namespace

AsrManager::WindowTranscription AsrManager::transcribeChunk(
    std::span<const float> samples, TdtDecoderState &decoderState, const std::vector<int> &previousTokens,
    const std::optional<std::vector<int>> &previousTokenTimestamps, int globalFrameOffset, bool isLastChunk,
    std::optional<Language> language, std::stop_token stopToken) {
    // NaN or infinite samples would decode to whatever the models make of them, and the stream would
    // keep that as heard.
    if (!allSamplesFinite(samples))
        throw ASRError::processingFailed("Audio samples must be finite numbers");
    const std::lock_guard oneWindowAtATime(windowMutex_);
    // Only the first window of a stream may be stretched to a whole frame: later windows keep the
    // caller's sample grid, on which the previous frames were counted. Aligned as frameAlignedAudio
    // aligns, then padded to one model window, with a single copy of the samples.
    const int alignedLength =
        frameAlignedLength(static_cast<long long>(samples.size()), previousTokens.empty());
    const std::size_t padded = std::max({samples.size(), static_cast<std::size_t>(alignedLength),
                                         static_cast<std::size_t>(ASRConstants::maxModelSamples)});
    // The window's frames are shifted by the offset to meet the previous window's, as ints.
    const auto windowFrames = static_cast<std::int64_t>(padded / ASRConstants::samplesPerEncoderFrame + 1);
    platform::sys::NumberCheck("AsrManager", [](const std::string &message) {
        throw ASRError::processingFailed(message);
    }).inRange<std::int64_t>(globalFrameOffset, 0, std::numeric_limits<int>::max() - windowFrames, "globalFrameOffset");
    std::vector<float> window;
    window.reserve(padded);
    window.assign(samples.begin(), samples.end());
    window.resize(padded, 0.0f);

    // Read only when there is a seam to reconcile: it is a copy of the whole vocabulary.
    Vocabulary vocabulary;
    DecoderArguments arguments;
    arguments.contextFrameAdjustment = 0;
    arguments.isLastChunk = isLastChunk;
    arguments.globalFrameOffset = 0;
    arguments.language = language;

    std::optional<int> trailingWordStart;
    std::vector<std::string> previousPieces;
    if (previousTokenTimestamps && !previousTokens.empty()) {
        const std::vector<int> &previousFrames = *previousTokenTimestamps;
        if (previousFrames.size() == previousTokens.size()) {
            vocabulary = this->vocabulary();
            previousPieces = windowPieces(vocabulary, previousTokens);
            trailingWordStart = trailingWordStartIndex(previousPieces);
        }
        int seamFrame = 0;
        if (trailingWordStart)
            seamFrame = previousFrames[static_cast<std::size_t>(*trailingWordStart)];
        else if (!previousFrames.empty())
            seamFrame = *std::max_element(previousFrames.begin(), previousFrames.end());
        // Every window after the first decodes from a zero state at its own frame 0; what lies before
        // the seam is only decoded to keep the decoder in step, never emitted.
        decoderState = TdtDecoderState::make(decoderLayerCount());
        arguments.emitTokensAfterGlobalFrame =
            std::max(seamFrame - globalFrameOffset - windowSeamMarginFrames, 0);
        arguments.initialTimeIndexOverride = 0;
    }

    InferenceResult inference = AsrInferencePipeline::executeMLInferenceWithTimings(
        *this, window, alignedLength, std::nullopt, decoderState, arguments, std::move(stopToken));
    TdtHypothesis &hypothesis = inference.hypothesis;
    std::vector<int> tokens = std::move(hypothesis.ySequence);
    std::vector<int> frames = std::move(hypothesis.timestamps);
    std::vector<float> confidences = std::move(hypothesis.tokenConfidences);

    int droppedPrevious = 0;
    std::vector<int> repeatPrevious;
    std::optional<std::vector<int>> repeatPreviousFrames;
    if (trailingWordStart) {
        const auto w = static_cast<std::size_t>(*trailingWordStart);
        FinalWindowSeam seam;
        seam.previousTokens = previousTokens;
        seam.previousTimestamps = *previousTokenTimestamps;
        seam.trailingWordStart = *trailingWordStart;
        seam.currentTokens = tokens;
        seam.currentTimestamps = windowShifted(frames, globalFrameOffset);
        seam.currentPieces = windowPieces(vocabulary, tokens);
        seam.previousPieces = std::move(previousPieces);
        seam.suppressedPieces = windowPieces(vocabulary, hypothesis.suppressedTokens);
        seam.suppressedTimestamps = windowShifted(hypothesis.suppressedTimestamps, globalFrameOffset);
        seam.jitterFrames = windowSeamJitterFrames;
        seam.frameTolerance = windowSeamFrameTolerance;
        const SeamDecision decision = reconcileFinalWindowSeam(seam);
        droppedPrevious = decision.droppedPrevious;
        if (decision.droppedCurrent > 0) {
            const auto count = static_cast<std::size_t>(decision.droppedCurrent);
            windowDropFront(tokens, count);
            windowDropFront(frames, count);
            windowDropFront(confidences, count);
        }
        repeatPrevious.assign(previousTokens.begin(),
                              previousTokens.begin() + static_cast<std::ptrdiff_t>(w));
        repeatPreviousFrames.emplace(previousTokenTimestamps->begin(),
                                     previousTokenTimestamps->begin() + static_cast<std::ptrdiff_t>(w));
        if (decision.droppedPrevious > 0 || decision.droppedCurrent > 0)
            logger().debug("Window seam: dropped " + std::to_string(decision.droppedPrevious) +
                           " trailing previous token(s), " + std::to_string(decision.droppedCurrent) +
                           " leading current token(s)");
    } else if (previousTokenTimestamps) {
        repeatPrevious = previousTokens;
        repeatPreviousFrames = previousTokenTimestamps;
    } else {
        repeatPrevious = previousTokens;
    }

    std::optional<std::vector<int>> currentFrames;
    if (repeatPreviousFrames)
        currentFrames = windowShifted(frames, globalFrameOffset);
    const TokenPostProcessing::DeduplicationResult deduplicated =
        TokenPostProcessing::removeDuplicateTokenSequence(
            logger(), repeatPrevious, tokens, windowRepeatMaxOverlap, repeatPreviousFrames, currentFrames,
            windowSeamFrameTolerance, punctuationTokenIds(), config().tdtConfig.boundarySearchFrames);
    if (deduplicated.removedCount >= 1) {
        const auto count = static_cast<std::size_t>(deduplicated.removedCount);
        windowDropFront(frames, count);
        windowDropFront(confidences, count);
    }
    return {deduplicated.deduped, std::move(frames), std::move(confidences), inference.encoderSequenceLength,
            droppedPrevious};
}

} // namespace DuzezorEduzu
