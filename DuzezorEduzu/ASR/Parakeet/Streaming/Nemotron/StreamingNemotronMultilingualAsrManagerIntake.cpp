// Audio intake of the multilingual recogniser: buffered 16 kHz samples cut into whole chunks for the
// pipeline, with the blank-span tracker fed behind every chunk.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <algorithm>
#include <exception>

namespace DuzezorEduzu {

namespace {

// Consumed samples stay in the buffer until this many chunks have passed, then go in one shift.
constexpr std::size_t intakeCompactAfterChunks = 16;

} // namespace

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::PCMBuffer &buffer) {
    // One NaN, infinity or far sample spoils its chunk and, through the encoder caches, every chunk after
    // it: the intake refuses its buffer.
    std::lock_guard operation(operationMutex);
    std::lock_guard lock(stateMutex);
    intake.append(buffer);
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::PCMBuffer &buffer) {
    return partialDelivery.runThenDeliver(operationMutex, [&] {
        // Refused before the resampler takes it, or its delayed tail would open a later stream.
        if (!isReady())
            throw ASRError::notLoaded("StreamingNemotronMultilingualAsrManager", "loadModels() or loadFromShared()");
        {
            std::lock_guard lock(stateMutex);
            intake.append(buffer);
        }
        drainWholeChunks();
        return std::string();
    });
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    return partialDelivery.runThenDeliver(operationMutex, [&] {
        if (!isReady())
            throw ASRError::notLoaded("StreamingNemotronMultilingualAsrManager", "loadModels() or loadFromShared()");
        {
            std::lock_guard lock(stateMutex);
            intake.append(samples);
        }
        drainWholeChunks();
        return std::string();
    });
}

bool StreamingNemotronMultilingualAsrManager::rescueTrackingOn() const {
    return blankRescueEnabled() && rescueRmsThreshold() > 0 && !inBlankRescue;
}

void StreamingNemotronMultilingualAsrManager::drainWholeChunks() {
    for (;;) {
        // Again after every chunk: its callback, or another thread, may have loaded another model set.
        refuseBrokenStream();
        // Read again after every chunk: its callback may have reset, reloaded or cleaned up.
        const std::int64_t chunkLength = config().chunkSamples();
        if (chunkLength < 1)
            return;
        const auto c = static_cast<std::size_t>(chunkLength);
        if (intake.size() < c)
            return;
        if (!isReady())
            throw ASRError::notLoaded("StreamingNemotronMultilingualAsrManager", "loadModels() or loadFromShared()");
        std::optional<std::span<const float>> next;
        if (intake.size() >= 2 * c)
            next = intake.view().subspan(c, c);
        runBufferedChunk(next);
        deliverBetweenChunks();
    }
}

void StreamingNemotronMultilingualAsrManager::refuseBrokenStream() const {
    // The words of a chunk whose decoding failed are gone: a stream that went on would read as whole.
    if (chunkWordsLost)
        throw ASRError::processingFailed("a chunk of this stream failed after its encoder ran and its words "
                                         "are lost; call reset() to start a new stream");
    if (streamInterruptedBy)
        throw ASRError::processingFailed(
            *streamInterruptedBy + "() replaced the model set during this stream; the words decoded so far "
                                   "belong to the earlier set; call reset() to start a new stream");
}

void StreamingNemotronMultilingualAsrManager::interruptOpenStream(const std::string &change) {
    if (chunksThisStream > 0)
        streamInterruptedBy = change;
}

void StreamingNemotronMultilingualAsrManager::deliverBetweenChunks() {
    partialDelivery.deliverReleasing(operationMutex);
}

void StreamingNemotronMultilingualAsrManager::runBufferedChunk(std::optional<std::span<const float>> next,
                                                               std::size_t heard) {
    const auto c = static_cast<std::size_t>(config().chunkSamples());
    // The samples do not move until compaction below, so the span stays valid through the tracking.
    const std::span<const float> chunk = intake.view().first(c);
    const bool track = rescueTrackingOn();
    // The tracker counts frames from the stream's own origin, the one its token times count from, so the
    // two agree across finish(), reloads and reset().
    std::int64_t chunkStartFrame = 0;
    {
        std::lock_guard lock(stateMutex);
        chunkStartFrame = absoluteFrameBase;
    }

    std::exception_ptr chunkFailure;
    try {
        processChunk(chunk, next);
    } catch (...) {
        if (!lastChunkConsumed)
            throw; // nothing moved: the chunk stays waiting and can be decoded again
        chunkFailure = std::current_exception();
    }
    // Decoded (or part-decoded past the encoder): never hand it to the pipeline again.
    {
        std::lock_guard lock(stateMutex);
        intake.consume(c);
    }
    ++chunksThisStream;
    try {
        if (track)
            updateRescueSpans(chunk.first(std::min(heard, c)), chunkStartFrame);
    } catch (...) {
        compactAudioBuffer();
        if (!chunkFailure)
            throw;
        // The chunk's own error is the one the caller gets.
        logger.error("Blank-span tracking failed after a failed chunk: " +
                     ASRError::describe(std::current_exception()));
    }
    compactAudioBuffer();
    if (chunkFailure)
        std::rethrow_exception(chunkFailure);
}

void StreamingNemotronMultilingualAsrManager::compactAudioBuffer() {
    const auto c = static_cast<std::size_t>(config().chunkSamples());
    // Only once the decoded front also outweighs what waits: a long stream given at once would
    // otherwise be moved down every few chunks, at a cost quadratic in its length.
    std::lock_guard lock(stateMutex);
    intake.compact(intakeCompactAfterChunks * c);
}

} // namespace DuzezorEduzu
