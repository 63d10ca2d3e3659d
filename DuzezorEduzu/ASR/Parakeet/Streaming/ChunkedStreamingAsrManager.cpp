#include "DuzezorEduzu/ASR/Parakeet/Streaming/ChunkedStreamingAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"

#include <algorithm>

namespace DuzezorEduzu {

ChunkedStreamingAsrManager::ChunkedStreamingAsrManager(
    std::optional<platform::coreml::MLModelConfiguration> configuration)
    : modelConfiguration_(std::move(configuration)) {}

ChunkedStreamingAsrManager::~ChunkedStreamingAsrManager() = default;

void ChunkedStreamingAsrManager::loadModels(const std::filesystem::path &from) {
    std::lock_guard operation(operationMutex_);
    loadOrUnload(from);
}

void ChunkedStreamingAsrManager::loadOrUnload(const std::filesystem::path &from) {
    // A call between two of its chunks stops before the next: its chunks and state are the old set's.
    loads_.advance();
    try {
        loadModelsFrom(from);
    } catch (...) {
        // What a failed load took (a dead encoder, models beside the earlier vocabulary) must not decode.
        {
            std::lock_guard lock(stateMutex_);
            tokenizer_.reset();
        }
        releaseModels();
        throw;
    }
}

void ChunkedStreamingAsrManager::loadModels(
    const std::optional<std::filesystem::path> &to,
    const std::optional<platform::coreml::MLModelConfiguration> &configuration,
    DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    // The transfer runs with no lock held: other calls (a cleanup from the progress handler among them)
    // answer meanwhile, and only loading the downloaded folder takes the operation lock.
    HubLoad load{cleanups_.mark()};
    modelConfiguration_.replace(configuration);
    loadModelsFromHub(to, std::move(progressHandler), options, load);
    // A cleanup() since the load began is the caller's last word: nothing was loaded.
    if (load.overtaken)
        throw ASRError::cleanedUpWhileLoading();
}

void ChunkedStreamingAsrManager::loadDownloaded(const std::filesystem::path &folder, HubLoad &load) {
    std::lock_guard operation(operationMutex_);
    load.overtaken = !cleanups_.isCurrent(load.mark);
    if (!load.overtaken)
        loadOrUnload(folder);
}

void ChunkedStreamingAsrManager::loadModels(const ModelHub::CallOptions &options) {
    loadModels(std::nullopt, std::nullopt, {}, options);
}

void ChunkedStreamingAsrManager::appendAudio(const platform::audio::PCMBuffer &buffer) {
    // One NaN, infinity or far sample spoils its chunk and, through the encoder caches, every chunk after
    // it: the intake refuses its buffer.
    std::lock_guard lock(stateMutex_);
    intake_.append(buffer);
}

void ChunkedStreamingAsrManager::appendSilence(std::size_t count) {
    std::lock_guard lock(stateMutex_);
    intake_.appendSilence(count);
}

std::string ChunkedStreamingAsrManager::process(const platform::audio::PCMBuffer &buffer) {
    appendAudio(buffer);
    processBufferedAudio();
    return "";
}

void ChunkedStreamingAsrManager::processBufferedAudio() {
    callbackDelivery_.runThenDeliver(operationMutex_, [this] { runChunkLoop(); });
}

void ChunkedStreamingAsrManager::queueCallback(Callback callback, std::string text) {
    callbackDelivery_.queue([callback = std::move(callback), text = std::move(text)] { callback(text); });
}

ChunkedStreamingAsrManager::ModelSetMark ChunkedStreamingAsrManager::markModelSet() const {
    return {loads_.mark(), displayName()};
}

void ChunkedStreamingAsrManager::deliverBetweenChunks(const ModelSetMark &job) {
    callbackDelivery_.deliverReleasing(operationMutex_);
    if (!loads_.isCurrent(job.loads))
        throw ASRError::processingFailed(
            "The models were loaded again (now " + displayName() + ") while this call decoded with " +
            job.name + "; it stopped before its next chunk, and the audio not yet decoded stays buffered " +
            "for the next call, which decodes it with the new models");
}

void ChunkedStreamingAsrManager::reset() {
    std::lock_guard operation(operationMutex_);
    resetStream();
}

void ChunkedStreamingAsrManager::cleanup() {
    std::lock_guard operation(operationMutex_);
    cleanups_.advance();
    resetStream();
    {
        std::lock_guard lock(stateMutex_);
        tokenizer_.reset();
    }
    releaseModels();
}

void ChunkedStreamingAsrManager::setPartialCallback(Callback callback) {
    std::lock_guard lock(stateMutex_);
    partialCallback_ = std::move(callback);
}

void ChunkedStreamingAsrManager::setPartialTranscriptCallback(PartialTranscriptCallback callback) {
    setPartialCallback(std::move(callback));
}

std::string ChunkedStreamingAsrManager::getPartialTranscript() const {
    std::shared_ptr<const Tokenizer> tokenizer;
    std::vector<int> ids;
    {
        std::lock_guard lock(stateMutex_);
        if (!tokenizer_)
            return "";
        tokenizer = tokenizer_;
        ids = accumulatedTokenIds_;
    }
    return StreamingAsrUtils::decodeTokens(ids, *tokenizer);
}

void ChunkedStreamingAsrManager::decodeWholeChunks(const ModelSetMark &job, std::size_t length,
                                                   std::size_t shift, const ChunkDecoder &decode) {
    for (;;) {
        std::vector<float> chunk;
        {
            std::lock_guard lock(stateMutex_);
            if (intake_.size() < length)
                return;
            chunk.assign(intake_.begin(), intake_.begin() + static_cast<std::ptrdiff_t>(length));
        }
        decode(chunk, shift);
        deliverBetweenChunks(job);
    }
}

void ChunkedStreamingAsrManager::decodeToEnd(const ModelSetMark &job, std::size_t length, std::size_t shift,
                                             const ChunkDecoder &decode) {
    appendSilence(0); // the resampler's tail belongs to this stream
    // Audio appended meanwhile can refill a chunk, hence the whole chunks on every round.
    for (;;) {
        decodeWholeChunks(job, length, shift, decode);
        std::vector<float> chunk;
        {
            std::lock_guard lock(stateMutex_);
            if (intake_.empty())
                return;
            if (intake_.size() >= length)
                continue;
            chunk = intake_.copy();
        }
        // The chunk hears its first `shift` samples; what is left of the rest waits for the next one.
        const std::size_t heard = std::min(shift, chunk.size());
        chunk.resize(length, 0.0f);
        decode(chunk, heard);
        paddedSamples_ += static_cast<std::int64_t>(shift - heard);
        deliverBetweenChunks(job);
    }
}

void ChunkedStreamingAsrManager::startIntake() {
    std::lock_guard lock(stateMutex_);
    intake_.startStream();
}

void ChunkedStreamingAsrManager::resetSharedStateLocked() {
    intake_.startStream();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
    paddedSamples_ = 0;
}

void ChunkedStreamingAsrManager::dropConsumedLocked(std::size_t count) {
    intake_.dropFront(count);
}

} // namespace DuzezorEduzu
