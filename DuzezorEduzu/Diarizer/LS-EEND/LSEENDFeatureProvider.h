#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDInput.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDMetadata.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDState.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/StreamingChunkQueue.h"
#include "DuzezorEduzu/Diarizer/SourceRateStream.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"

namespace DuzezorEduzu {

// Turns a stream of samples into successive LS-EEND model inputs: audio is cut into overlapping
// chunks, turned into base-10 log-mel frames with a running mean removed, cut again into mel chunks
// with context, and loaded with the decoder mask into the one input the model reads. One lock
// serialises every operation, so audio may be enqueued on one thread while another emits chunks.
class LSEENDFeatureProvider {
public:
    // The whole streaming state, for rewinding.
    struct Snapshot {
        LSEENDState state; // a deep copy of the input's state
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    static constexpr float log10Scale = 0.43429446f;

    // Input creation errors propagate.
    explicit LSEENDFeatureProvider(const LSEENDMetadata &metadata,
                                   std::optional<Snapshot> restoringFrom = std::nullopt);
    LSEENDFeatureProvider(const LSEENDFeatureProvider &) = delete;
    LSEENDFeatureProvider &operator=(const LSEENDFeatureProvider &) = delete;

    // Full mel chunks waiting.
    std::int64_t readyChunks() const;

    // NaN or infinite samples are refused (LSEENDError.invalidInputSize) before anything changes.
    static void requireFiniteSamples(std::span<const float> samples);

    // No rate: the samples are at the model's rate already. Samples at another rate go through the
    // stream's one resampler, which holds its last few milliseconds back until a later call or
    // finishSourceStream(). Resampling errors and refused samples leave the queues as they were.
    // Returns the samples queued (at the model's rate).
    std::int64_t enqueueAudio(std::span<const float> samples, std::optional<double> sampleRate,
                      bool eagerPreprocessing);
    // Reads and converts a whole file, queues it and turns it into features; returns the samples added.
    std::int64_t enqueueAudioFile(const std::filesystem::path &path);
    // Queues the resampler's held-back tail (the end of the stream's audio); returns the samples queued.
    std::int64_t finishSourceStream();
    // Pads the end of the stream with silence so its last frames reach a chunk.
    void drainRightContextWithSilence(bool flush);
    // The input loaded with the next chunk (the same object every time), or null when no chunk is ready.
    // Throws LSEENDError::invalidInputSize after the mel queue has moved past the chunk.
    std::shared_ptr<LSEENDInput> emitNextChunk();

    // Not in a snapshot: the resampler's tail; finish the source stream before taking one.
    Snapshot takeSnapshot() const;
    // Restores the queues and normalisation; unless keepingState, also the snapshot's model state.
    void rollback(const Snapshot &snapshot, bool keepingState);
    // Also drops the resampler and its tail.
    void reset();

    const std::vector<float> &decoderMask() const { return decoderMask_; }
    std::int64_t flushSampleCount() const { return flushSampleCount_; }
    const AudioConverter &converter() const { return converter_; }
    // Copies of the queues and the running mean, read under the lock.
    StreamingChunkQueue audioQueue() const;
    StreamingChunkQueue melQueue() const;
    std::vector<float> cmnMean() const;
    std::shared_ptr<LSEENDInput> input() const;

private:
    void processAudioQueue();

    mutable std::mutex lock_;
    LSEENDMetadata metadata_;
    AudioMelSpectrogram melSpectrogram_;
    AudioConverter converter_;
    SourceRateStream sourceStream_;
    std::shared_ptr<LSEENDInput> input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_ = 0;
    int chunkFrames_ = 0;
    int nMels_ = 0;
    std::vector<float> melScratch_; // reused by every feature step
};

} // namespace DuzezorEduzu
