// Audio intake of the multilingual recogniser: buffered 16 kHz samples cut into whole chunks for the
// pipeline, with the blank-span tracker fed behind every chunk.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"

#include <exception>

namespace DuzezorEduzu {

namespace {

constexpr std::size_t intakeSamplesPerFrame = 1280;
// Consumed samples stay in the buffer until this many chunks have passed, then go in one shift.
constexpr std::size_t intakeCompactAfterChunks = 16;

// One NaN or infinity spoils its chunk and, through the encoder caches, every chunk after it.
void multilingualRequireFiniteSamples(std::span<const float> samples) {
    if (!allSamplesFinite(samples))
        throw ASRError::processingFailed("Audio samples must be finite numbers");
}

// Refused before the resampler sees it, or it would come out with a later buffer and spoil that one.
void multilingualRequireFiniteBuffer(const platform::audio::PCMBuffer &buffer) {
    if (!allSamplesFinite(buffer))
        throw ASRError::processingFailed("Audio samples must be finite numbers");
}

} // namespace

std::vector<float>
StreamingNemotronMultilingualAsrManager::convertFinite(const platform::audio::PCMBuffer &buffer) {
    std::vector<float> samples = audioStream.convert(buffer);
    if (!allSamplesFinite(samples)) {
        // Finite samples so large that the filter overflowed: its state is spoilt too.
        audioStream.reset();
        multilingualRequireFiniteSamples(samples);
    }
    return samples;
}

void StreamingNemotronMultilingualAsrManager::appendAudio(const platform::audio::PCMBuffer &buffer) {
    multilingualRequireFiniteBuffer(buffer);
    std::lock_guard operation(operationMutex);
    std::vector<float> samples = convertFinite(buffer);
    std::lock_guard lock(stateMutex);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

std::string StreamingNemotronMultilingualAsrManager::process(const platform::audio::PCMBuffer &buffer) {
    multilingualRequireFiniteBuffer(buffer);
    return partialDelivery.runThenDeliver(operationMutex, [&] {
        // Refused before the resampler takes it, or its delayed tail would open a later stream.
        if (!isReady())
            throw ASRError::notInitialized();
        bufferAndDrain(convertFinite(buffer));
        return std::string();
    });
}

std::string StreamingNemotronMultilingualAsrManager::process(std::span<const float> samples) {
    return partialDelivery.runThenDeliver(operationMutex, [&] {
        if (!isReady())
            throw ASRError::notInitialized();
        multilingualRequireFiniteSamples(samples);
        bufferAndDrain(samples);
        return std::string();
    });
}

void StreamingNemotronMultilingualAsrManager::bufferAndDrain(std::span<const float> samples) {
    {
        std::lock_guard lock(stateMutex);
        audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
    }
    drainWholeChunks();
}

bool StreamingNemotronMultilingualAsrManager::rescueTrackingOn() const {
    return blankRescueEnabled() && rescueRmsThreshold() > 0 && !inBlankRescue;
}

void StreamingNemotronMultilingualAsrManager::drainWholeChunks() {
    // The words of a chunk whose decoding failed are gone: a stream that went on would read as whole.
    if (chunkWordsLost)
        throw ASRError::processingFailed("a chunk of this stream failed after its encoder ran and its words "
                                         "are lost; call reset() to start a new stream");
    for (;;) {
        // Read again after every chunk: its callback may have reset, reloaded or cleaned up.
        const std::int64_t chunkLength = config().chunkSamples();
        if (chunkLength < 1)
            return;
        const auto c = static_cast<std::size_t>(chunkLength);
        if (audioBuffer.size() - audioBufferOffset < c)
            return;
        if (!isReady())
            throw ASRError::notInitialized();
        std::optional<std::span<const float>> next;
        if (audioBuffer.size() - audioBufferOffset >= 2 * c)
            next = std::span<const float>(audioBuffer.data() + audioBufferOffset + c, c);
        runBufferedChunk(next);
        deliverBetweenChunks();
    }
}

void StreamingNemotronMultilingualAsrManager::deliverBetweenChunks() {
    partialDelivery.deliverReleasing(operationMutex);
}

void StreamingNemotronMultilingualAsrManager::runBufferedChunk(std::optional<std::span<const float>> next) {
    const auto c = static_cast<std::size_t>(config().chunkSamples());
    // The buffer is not touched until compaction below, so the span stays valid through the tracking.
    const std::span<const float> chunk(audioBuffer.data() + audioBufferOffset, c);
    const bool track = rescueTrackingOn();
    const std::int64_t chunkStartFrame = rescueFrameCursor;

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
        audioBufferOffset += c;
    }
    try {
        if (track) {
            rescueFrameCursor += static_cast<std::int64_t>(c / intakeSamplesPerFrame);
            updateRescueSpans(chunk, chunkStartFrame);
        }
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
    if (audioBufferOffset <= intakeCompactAfterChunks * c ||
        audioBufferOffset < audioBuffer.size() - audioBufferOffset)
        return;
    std::lock_guard lock(stateMutex);
    audioBuffer.erase(audioBuffer.begin(),
                      audioBuffer.begin() + static_cast<std::ptrdiff_t>(audioBufferOffset));
    audioBufferOffset = 0;
}

} // namespace DuzezorEduzu
