#include "DuzezorEduzu/ASR/Parakeet/Streaming/ChunkedStreamingAsrManager.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"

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

void ChunkedStreamingAsrManager::loadModels() {
    loadModels(std::nullopt, std::nullopt, {});
}

void ChunkedStreamingAsrManager::appendAudio(const platform::audio::PCMBuffer &buffer) {
    // One NaN or infinity spoils its chunk and, through the encoder caches, every chunk after it. It is
    // refused before the resampler sees it, or it would come out with a later buffer and spoil that one.
    if (!allSamplesFinite(buffer))
        throw ASRError::processingFailed("Audio samples must be finite numbers");
    std::lock_guard intake(intakeMutex_);
    const std::vector<float> samples = audioStream_.convert(buffer);
    if (!allSamplesFinite(samples)) {
        // Finite samples so large that the filter overflowed: its state is spoilt too.
        audioStream_.reset();
        throw ASRError::processingFailed("Audio samples must be finite numbers");
    }
    std::lock_guard lock(stateMutex_);
    audioBuffer_.append(samples);
}

void ChunkedStreamingAsrManager::appendSilence(std::size_t count) {
    std::lock_guard intake(intakeMutex_);
    const std::vector<float> tail = audioStream_.finish();
    std::lock_guard lock(stateMutex_);
    // The tail is the stream's own audio: it stays even when the silence cannot be made room for.
    audioBuffer_.append(tail);
    audioBuffer_.appendCopies(count, 0.0f);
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

void ChunkedStreamingAsrManager::deliverBetweenChunks() {
    callbackDelivery_.deliverReleasing(operationMutex_);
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

void ChunkedStreamingAsrManager::decodeWholeChunks(std::size_t length, std::size_t shift,
                                                   const ChunkDecoder &decode) {
    for (;;) {
        std::vector<float> chunk;
        {
            std::lock_guard lock(stateMutex_);
            if (audioBuffer_.size() < length)
                return;
            chunk.assign(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(length));
        }
        decode(chunk, shift);
        deliverBetweenChunks();
    }
}

void ChunkedStreamingAsrManager::decodeToEnd(std::size_t length, std::size_t shift,
                                             const ChunkDecoder &decode) {
    appendSilence(0); // the resampler's tail belongs to this stream
    // Audio appended meanwhile can refill a chunk, hence the loop.
    std::vector<float> rest;
    for (;;) {
        decodeWholeChunks(length, shift, decode);
        std::lock_guard lock(stateMutex_);
        rest = audioBuffer_.copy();
        if (rest.size() < length)
            break;
    }
    const std::size_t taken = rest.size();
    StreamingAsrUtils::processRemainingAudio(rest, static_cast<int>(length),
                                             [&](const std::vector<float> &chunk) { decode(chunk, taken); });
    deliverBetweenChunks();
}

void ChunkedStreamingAsrManager::resetIntake() {
    std::lock_guard intake(intakeMutex_);
    audioStream_.reset();
}

void ChunkedStreamingAsrManager::resetSharedStateLocked() {
    audioBuffer_.clear();
    accumulatedTokenIds_.clear();
    processedChunks_ = 0;
}

void ChunkedStreamingAsrManager::dropConsumedLocked(std::size_t count) {
    audioBuffer_.dropFront(count);
}

} // namespace DuzezorEduzu
