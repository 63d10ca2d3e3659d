#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDFeatureProvider.h"

#include <algorithm>
#include <utility>

#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"

namespace DuzezorEduzu {

namespace {

StreamingChunkQueue lseendAudioQueue(const LSEENDMetadata &metadata) {
    const std::int64_t halfFFT = metadata.nFFT() / 2;
    return StreamingChunkQueue(static_cast<std::int64_t>(metadata.hopLength) * metadata.subsampling *
                                   metadata.chunkSize,
                               halfFFT, halfFFT - metadata.hopLength, 1);
}

StreamingChunkQueue lseendMelQueue(const LSEENDMetadata &metadata) {
    return StreamingChunkQueue(static_cast<std::int64_t>(metadata.subsampling) * metadata.chunkSize,
                               metadata.contextSize, metadata.contextSize - metadata.subsampling + 1,
                               metadata.nMels);
}

std::vector<float> lseendDecoderMask(const LSEENDMetadata &metadata) {
    std::vector<float> mask(static_cast<std::size_t>(metadata.convDelay), 0.0f);
    mask.insert(mask.end(), static_cast<std::size_t>(metadata.chunkSize), 1.0f);
    return mask;
}

} // namespace

void LSEENDFeatureProvider::requireFiniteSamples(std::span<const float> samples) {
    // One NaN or infinite sample would turn the running mel mean into NaN for the rest of the session.
    if (!allSamplesFinite(samples))
        throw LSEENDError::invalidInputSize("Audio samples must be finite numbers");
    // A finite sample far beyond full scale overflows the mel frames, and queued it failed every later call.
    if (const auto why = StreamIntake::untakeable(samples))
        throw LSEENDError::invalidInputSize(*why);
}

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata &metadata,
                                             std::optional<Snapshot> restoringFrom)
    : metadata_(metadata.validated()),
      melSpectrogram_(metadata.sampleRate, metadata.nMels, metadata.nFFT(), metadata.hopLength,
                      metadata.winLength, 0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true),
      converter_(static_cast<double>(metadata.sampleRate)),
      sourceStream_(static_cast<double>(metadata.sampleRate)),
      melQueue_(restoringFrom ? restoringFrom->melQueue : lseendMelQueue(metadata)),
      audioQueue_(restoringFrom ? restoringFrom->audioQueue : lseendAudioQueue(metadata)),
      cmnMean_(restoringFrom ? restoringFrom->cmnMean
                             : std::vector<float>(static_cast<std::size_t>(metadata.nMels), 0.0f)),
      cmnCount_(restoringFrom ? restoringFrom->cmnCount : 0),
      decoderMaskEnd_(restoringFrom ? restoringFrom->decoderMaskEnd : 0),
      decoderMask_(lseendDecoderMask(metadata)),
      flushSampleCount_(
          static_cast<std::int64_t>(metadata.hopLength) *
              (metadata.contextSize + static_cast<std::int64_t>(metadata.convDelay) * metadata.subsampling) +
          metadata.nFFT() / 2),
      chunkFrames_(metadata.chunkSize), nMels_(metadata.nMels) {
    // The snapshot keeps its own arrays: the model writes into the input's state on every chunk, and a
    // snapshot may be restored again later.
    input_ = std::make_shared<LSEENDInput>(
        metadata, restoringFrom ? std::optional<LSEENDState>(restoringFrom->state.copy()) : std::nullopt);
}

std::int64_t LSEENDFeatureProvider::readyChunks() const {
    std::lock_guard lock(lock_);
    return melQueue_.readyChunks();
}

std::int64_t LSEENDFeatureProvider::enqueueAudio(std::span<const float> samples,
                                                 std::optional<double> sampleRate, bool eagerPreprocessing) {
    requireFiniteSamples(samples);
    std::lock_guard lock(lock_);
    // Converted before anything is queued, so a failure leaves the queues as they were.
    const auto converted = sourceStream_.convert(samples, sampleRate);
    audioQueue_.append(converted);
    const auto queued = static_cast<std::int64_t>(converted.size());
    if (eagerPreprocessing)
        processAudioQueue();
    return queued;
}

std::int64_t LSEENDFeatureProvider::enqueueAudioFile(const std::filesystem::path &path) {
    // Read outside the lock: it touches no state of the provider.
    const auto samples = converter_.resampleAudioFile(path);
    requireFiniteSamples(samples);
    std::lock_guard lock(lock_);
    audioQueue_.append(samples);
    processAudioQueue();
    return static_cast<std::int64_t>(samples.size());
}

std::int64_t LSEENDFeatureProvider::finishSourceStream() {
    std::lock_guard lock(lock_);
    const auto tail = sourceStream_.finish();
    audioQueue_.append(tail);
    return static_cast<std::int64_t>(tail.size());
}

void LSEENDFeatureProvider::drainRightContextWithSilence(bool flush) {
    std::lock_guard lock(lock_);
    audioQueue_.append(0.0f, static_cast<std::size_t>(flushSampleCount_));
    const std::int64_t rest =
        std::max<std::int64_t>(0, audioQueue_.unreadFloats() - audioQueue_.contextFloats) %
        audioQueue_.chunkFloats;
    if (rest > 0)
        audioQueue_.append(0.0f, static_cast<std::size_t>(audioQueue_.chunkFloats - rest));
    if (flush)
        processAudioQueue();
}

void LSEENDFeatureProvider::processAudioQueue() {
    const auto slice = audioQueue_.popAllChunks();
    if (!slice)
        return;
    const int melLength = melSpectrogram_.computeFlatTransposed(
        *slice, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded, std::nullopt, melScratch_);
    const auto frames = static_cast<std::size_t>(std::max(0, melLength));
    const auto bands = static_cast<std::size_t>(nMels_);
    float *values = melScratch_.data();
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float *row = values + frame * bands;
        ++cmnCount_;
        const auto count = static_cast<float>(cmnCount_);
        // The mean includes the frame it is taken from.
        for (std::size_t band = 0; band < bands; ++band) {
            const float value = row[band] * log10Scale;
            cmnMean_[band] = cmnMean_[band] + (value - cmnMean_[band]) / count;
            row[band] = value - cmnMean_[band];
        }
    }
    melQueue_.append(std::span<const float>(values, frames * bands));
}

std::shared_ptr<LSEENDInput> LSEENDFeatureProvider::emitNextChunk() {
    std::lock_guard lock(lock_);
    processAudioQueue();
    const auto chunk = melQueue_.popNextChunk();
    if (!chunk)
        return nullptr;
    const auto maskCount = static_cast<std::int64_t>(decoderMask_.size());
    const std::int64_t end = std::min(maskCount, decoderMaskEnd_ + chunkFrames_);
    decoderMaskEnd_ = end;
    const std::span<const float> window(decoderMask_.data() + (end - chunkFrames_),
                                        static_cast<std::size_t>(chunkFrames_));
    input_->loadInputs(*chunk, window,
                       static_cast<int>(std::min<std::int64_t>(chunkFrames_, maskCount - end)));
    return input_;
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::takeSnapshot() const {
    std::lock_guard lock(lock_);
    return Snapshot{input_->state().copy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::rollback(const Snapshot &snapshot, bool keepingState) {
    // A copy, so the chunks that follow leave the snapshot as it was (it may be restored again); made
    // first, so a failed copy changes nothing.
    std::optional<LSEENDState> state;
    if (!keepingState)
        state = snapshot.state.copy();
    std::lock_guard lock(lock_);
    melQueue_ = snapshot.melQueue;
    audioQueue_ = snapshot.audioQueue;
    cmnMean_ = snapshot.cmnMean;
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
    if (state)
        input_->setState(std::move(*state));
}

void LSEENDFeatureProvider::reset() {
    std::lock_guard lock(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    sourceStream_.reset();
    input_->resetState();
}

StreamingChunkQueue LSEENDFeatureProvider::audioQueue() const {
    std::lock_guard lock(lock_);
    return audioQueue_;
}

StreamingChunkQueue LSEENDFeatureProvider::melQueue() const {
    std::lock_guard lock(lock_);
    return melQueue_;
}

std::vector<float> LSEENDFeatureProvider::cmnMean() const {
    std::lock_guard lock(lock_);
    return cmnMean_;
}

std::shared_ptr<LSEENDInput> LSEENDFeatureProvider::input() const {
    std::lock_guard lock(lock_);
    return input_;
}

} // namespace DuzezorEduzu
