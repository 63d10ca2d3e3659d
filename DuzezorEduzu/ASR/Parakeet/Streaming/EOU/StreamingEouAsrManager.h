#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/ChunkedStreamingAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/RnntDecoder.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrProviders.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Streaming recogniser for the Parakeet end-of-utterance model: fixed overlapping chunks through a
// cache-aware encoder and the RNNT decoder, a running transcript, and end-of-utterance detection that
// counts stream samples. Callbacks run at the end of the processing call with no lock of the recogniser
// held, so a callback may read getPartialTranscript() or call reset() or finish().
class StreamingEouAsrManager : public ChunkedStreamingAsrManager,
                               public StreamingAsrTokenTimestampProvider,
                               public StreamingAsrRawTokenProvider,
                               public StreamingAsrEouProvider {
public:
    StreamingEouAsrManager(platform::coreml::MLModelConfiguration configuration, StreamingChunkSize chunkSize,
                           int eouDebounceMs, bool debugFeatures);
    ~StreamingEouAsrManager() override;

    StreamingChunkSize chunkSize() const { return chunkSize_; }
    bool eouDetected() const;
    bool debugFeatures() const { return debugFeatures_; }
    platform::coreml::MLModelConfiguration configuration() const;
    int eouDebounceMs() const { return eouDebounceMs_; }
    // Stream time per encoder frame: 40 ms for ms160, 80 ms for the others.
    int frameDurationMs() const;

    std::string displayName() const override;

    // Application Support + DuzezorEduzu/Models/parakeet-eou-streaming.
    static std::filesystem::path defaultCacheDirectory();

    void setEouCallback(Callback callback);

    // Appends seconds x 16000 zero samples (truncated) behind all audio so far. Throws
    // std::invalid_argument for a negative or non-finite duration, or one of more samples than a 32-bit
    // count holds (about 37 hours), leaving the buffer untouched.
    void injectSilence(double seconds);
    // Every whole chunk, then the rest in padded chunks until every sample has been decoded (a chunk
    // decodes its first shiftSamples); returns the transcript and empties the accumulated lists. The
    // stream timeline, caches and decoder state go on: audio after it continues the stream, its token
    // and end-of-utterance times counted in the samples given since reset(), the padding left out.
    std::string finish() override;

    std::vector<std::int64_t> getTokenTimestampsMs() const override;
    std::vector<std::string> getRawTokenStrings() const override;
    std::vector<std::int64_t> getEouTimestampsMs() const override;

    // {"mel_features": [...], "count": n}, pretty-printed, written atomically.
    void saveDebugFeatures(const std::filesystem::path &url) const;

private:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    // The caller holds operationMutex_ for each of these.
    // Models and vocabulary from a local folder. The fused decoder is used only when VOXTANE_EOU_FUSED
    // is exactly "1" and its file is there (read at every call).
    void loadModelsFrom(const std::filesystem::path &from) override;
    // The chunk size's folder under `to` (default: defaultCacheDirectory()); with no lock
    // held (loadDownloaded takes it).
    void loadModelsFromHub(const std::optional<std::filesystem::path> &to,
                           DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options,
                           HubLoad &load) override;
    void resetStates();
    void resetStream() override;
    void releaseModels() override;
    void runChunkLoop() override;
    // Decodes everything waiting and returns the utterance's text, the stream's results cleared.
    std::string finishStream();
    // Decodes one chunk of exactly chunkSamples samples and, only when every step succeeded, applies
    // the results and drops `consumed` samples from the front of the buffer.
    void processChunkAndDecode(const std::vector<float> &chunk, std::size_t consumed);
    static std::vector<std::int64_t> computeTokenTimestampsMs(std::int64_t baseFrame,
                                                              const std::vector<int> &tokenFrames,
                                                              int frameDurationMs);

    AppLogger logger_{"StreamingEOU"};
    const StreamingChunkSize chunkSize_;
    const int eouDebounceMs_;
    const bool debugFeatures_;
    static constexpr int hopLength_ = 160; // mel hop in samples

    // Under operationMutex_ only.
    ModelPtr streamingEncoder_;
    ModelPtr decoder_;
    ModelPtr joint_;
    std::unique_ptr<RnntDecoder> rnntDecoder_;
    std::unique_ptr<AudioMelSpectrogram> melProcessor_;
    ArrayPtr preCache_;
    ArrayPtr cacheLastChannel_;
    ArrayPtr cacheLastTime_;
    ArrayPtr cacheLastChannelLen_;

    // Under stateMutex_ (written with operationMutex_ held too, where a processing call changes them).
    std::vector<std::int64_t> accumulatedTokenTimestampsMs_;
    std::vector<std::string> accumulatedRawTokenStrings_;
    std::vector<std::int64_t> accumulatedEouTimestampsMs_;
    std::int64_t totalSamplesProcessed_ = 0;
    bool eouDetected_ = false;
    std::optional<std::int64_t> eouFirstDetectedAt_;
    Callback eouCallback_;
    std::vector<float> debugFeatureBuffer_;
};

} // namespace DuzezorEduzu
