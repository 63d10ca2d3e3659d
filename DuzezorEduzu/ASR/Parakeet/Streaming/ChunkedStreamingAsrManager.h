#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/RecognizerConfiguration.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/audio/PCMBuffer.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/sys/OrderedDelivery.h"
#include "platform/sys/ResetCount.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// What the fixed-chunk recognisers with one running transcript share: the stream's intake (resampler and
// samples, started afresh together) cut into chunks, the token ids decoded so far and the
// partial callback.
//
// Two locks stand in for the actor. The operation lock is held for a whole load from a folder,
// processing call, finish, reset or cleanup, so these never interleave; a hub load takes it only once
// its files are in place, never over the transfer, and loads nothing when a cleanup came meanwhile. The state
// lock guards the sample buffer and what the immediate operations read; appendAudio, the setters and the
// getters take only that one and never wait for a model. Buffers are converted under the state lock, so
// they reach the samples in the order they came.
//
// Callbacks are queued under the operation lock, one per decoded chunk, and made in that order right
// after their chunk, with the lock released: a callback may call back into the recogniser (reset,
// finish, another process call) without waiting for itself, and what it changes holds from the next
// chunk on. A load is the exception: a call keeps one model set and chunk length from its start to its
// end, so a load made between its chunks ends it with an error naming the load, and the load applies
// to the next call.
class ChunkedStreamingAsrManager : public StreamingAsrManager {
public:
    using Callback = std::function<void(const std::string &)>;

    ~ChunkedStreamingAsrManager() override;

    // A model folder (see each family's loadModelsFrom).
    void loadModels(const std::filesystem::path &from);
    // The family's folder under `to` (default: the family's own cache root), downloaded when needed; a
    // given configuration replaces the one the models load with.
    void loadModels(const std::optional<std::filesystem::path> &to,
                    const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                    DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);
    void loadModels(const ModelHub::CallOptions &options) override;

    // Converted through the stream's resampler: its filter delay stays inside until later buffers or
    // finish. A conversion failure appends nothing.
    void appendAudio(const platform::audio::PCMBuffer &buffer) override;
    // Appends and decodes every whole chunk; always returns "" (the text comes through the callback
    // and getPartialTranscript()).
    std::string process(const platform::audio::PCMBuffer &buffer);
    void processBufferedAudio() override;

    // Back to the start of a stream: models, configuration and callbacks stay.
    void reset() override;
    // The stream reset, then tokenizer, models and caches released.
    void cleanup() override;

    void setPartialCallback(Callback callback);
    void setPartialTranscriptCallback(PartialTranscriptCallback callback) override;
    std::string getPartialTranscript() const override;

protected:
    // Without a configuration: CPU and Neural Engine, low-precision GPU accumulation allowed.
    explicit ChunkedStreamingAsrManager(std::optional<platform::coreml::MLModelConfiguration> configuration);

    // `count` zero samples behind everything appended so far: the resampler's tail goes first.
    void appendSilence(std::size_t count);

    // Decodes one chunk and, only when every step succeeded, drops `consumed` samples from the front
    // of the buffer (dropConsumedLocked) with the rest of its results.
    using ChunkDecoder = std::function<void(const std::vector<float> &chunk, std::size_t consumed)>;

    // The model set a processing call began with: taken under the operation lock, before the call
    // reads its chunk length.
    struct ModelSetMark {
        platform::sys::ResetCount::Mark loads;
        std::string name;
    };
    ModelSetMark markModelSet() const;

    // The caller holds operationMutex_ for each of these.
    virtual void loadModelsFrom(const std::filesystem::path &from) = 0;
    // loadModelsFrom; when it fails, the models and tokenizer are released, so nothing decodes until a
    // load succeeds.
    void loadOrUnload(const std::filesystem::path &from);
    // One hub load: the cleanups it started after, and whether one came before its install.
    struct HubLoad {
        platform::sys::ResetCount::Mark mark;
        bool overtaken = false;
    };
    // The family's download into `to` (or its default root), with no lock held, then loadDownloaded of
    // the model folder as the hub's load step. The caller holds no lock.
    virtual void loadModelsFromHub(const std::optional<std::filesystem::path> &to,
                                   DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options, HubLoad &load) = 0;
    // Takes the operation lock and runs loadOrUnload, unless a cleanup came since the load's mark.
    void loadDownloaded(const std::filesystem::path &folder, HubLoad &load);
    virtual void runChunkLoop() = 0;
    // Never fails.
    virtual void resetStream() = 0;
    virtual void releaseModels() = 0;
    // While `length` samples are buffered, their copy goes to `decode`, consuming `shift`.
    void decodeWholeChunks(const ModelSetMark &job, std::size_t length, std::size_t shift,
                           const ChunkDecoder &decode);
    // The resampler's tail joins the buffer; then every whole chunk, then the rest in chunks padded
    // with zeros, `shift` apart, until every sample has been decoded: a chunk decodes only its first
    // `shift` samples, the rest being the model's look-ahead. The real buffer is never padded: appends
    // that arrive meanwhile stay behind its samples. The zeros decoded in place of audio are added to
    // paddedSamples_.
    void decodeToEnd(const ModelSetMark &job, std::size_t length, std::size_t shift,
                     const ChunkDecoder &decode);
    // A new stream's intake: the waiting samples and the resampler's tail go together. Takes stateMutex_.
    void startIntake();

    // Queues one callback call with its text; made in order once the operation lock is released.
    void queueCallback(Callback callback, std::string text);
    // With operationMutex_ held (by the caller's guard): makes the queued callbacks with it released,
    // then takes it again, also when a callback throws. A load made meanwhile (by a callback, or by
    // another thread while the lock was free) ends the call with ASRError::processingFailed naming it:
    // the call's chunk length and stream state belong to the models it began with, so none of its
    // chunks is decoded by others; the audio not yet decoded stays buffered for the next call.
    void deliverBetweenChunks(const ModelSetMark &job);

    // The caller holds stateMutex_ (and operationMutex_) for these. Intake, token ids, chunk count and
    // padding as at the start of a stream:
    void resetSharedStateLocked();
    void dropConsumedLocked(std::size_t count);

    // What the models load with; readable without waiting for a load.
    RecognizerConfiguration modelConfiguration_;
    mutable std::mutex operationMutex_;
    // Advanced by cleanup(), under operationMutex_.
    platform::sys::ResetCount cleanups_;
    // Advanced by every load from a folder, under operationMutex_.
    platform::sys::ResetCount loads_;
    // Under operationMutex_: the zeros finish() decoded in place of audio since the stream began. The
    // models count them as stream time; the times a caller reads do not, so a stream that goes on
    // after finish() keeps the timeline of its samples.
    std::int64_t paddedSamples_ = 0;
    platform::sys::OrderedDelivery callbackDelivery_;
    mutable std::mutex stateMutex_;
    // Under stateMutex_ (written with operationMutex_ held too, where a processing call changes them).
    std::shared_ptr<const Tokenizer> tokenizer_;
    StreamIntake intake_;
    std::vector<int> accumulatedTokenIds_;
    int processedChunks_ = 0;
    Callback partialCallback_;
};

} // namespace DuzezorEduzu
