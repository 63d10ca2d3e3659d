#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/ChunkedStreamingAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The English streaming Nemotron recogniser: a cache-aware streaming encoder and an RNNT prediction and
// joint network (optionally fused) over fixed chunks of 2240, 1120 or 560 ms, with encoder caches, mel
// cache and decoder state carried from chunk to chunk.
//
// The partial callback runs at the end of the processing call with no lock of the recogniser held, so
// it may call the getters and the operations.
//
// A chunk is all or nothing: when any step fails, the caches, mel cache, decoder state, tokens, timings,
// frame origin and chunk count are as before it, and the chunk stays at the front of the buffer.
class StreamingNemotronAsrManager : public ChunkedStreamingAsrManager {
public:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;

    // Without a configuration: CPU and Neural Engine, low-precision accumulation allowed. Loads nothing;
    // `config` is the built-in 2240 ms geometry whatever chunk size is requested.
    explicit StreamingNemotronAsrManager(
        std::optional<platform::coreml::MLModelConfiguration> configuration = std::nullopt,
        std::optional<NemotronChunkSize> requestedChunkSize = std::nullopt);
    ~StreamingNemotronAsrManager() override;

    // "Nemotron 0.6B (" + config.chunkMs + "ms)".
    std::string displayName() const override;
    NemotronStreamingConfig config() const;
    platform::coreml::MLModelConfiguration mlConfiguration() const;
    std::optional<NemotronChunkSize> requestedChunkSize() const { return requestedChunkSize_; }

    // Application Support + DuzezorEduzu/Models.
    static std::filesystem::path defaultModelsRoot();

    // Every whole chunk, then the rest padded with zeros to one chunk: no buffered sample is dropped.
    // Returns the transcript and empties the accumulated lists; caches, decoder state and the frame
    // origin go on until reset(): audio after it continues the stream, its token times counted in the
    // samples given since reset(), the padding left out.
    std::string finish() override;
    // The text of finish() and the token timings of that finish.
    std::pair<std::string, std::vector<TokenTiming>> finishWithTokenTimings();

    std::vector<TokenTiming> getTokenTimings() const;

    // The per-chunk array helpers. Each reads through the arrays' own strides and returns a new float32
    // array; a shape they cannot work with is ASRError::processingFailed naming it.
    // [1, melFeatures, totalMelFrames]: the carried frames, then min(totalMelFrames - preEncodeCache, F)
    // frames of the chunk from frame preEncodeCache on.
    static ArrayPtr prependMelCache(const platform::coreml::MLMultiArray &mel, const ArrayPtr &melCache,
                                    const NemotronStreamingConfig &config);
    // The last min(F, preEncodeCache) frames of the chunk's mel.
    static ArrayPtr extractMelCache(const platform::coreml::MLMultiArray &mel,
                                    const NemotronStreamingConfig &config);
    // [1, D, 1] holding encoded[0, d, t].
    static ArrayPtr extractEncoderStep(const platform::coreml::MLMultiArray &encoded, std::int64_t timeIndex);
    // [1, H, 1] holding decoder_out[0, h, 0].
    static ArrayPtr sliceDecoderOutput(const platform::coreml::MLMultiArray &decoderOut);
    // The index of the largest logit, the lowest among equals; float16 logits are converted first.
    static std::int64_t argmaxLogit(const platform::coreml::MLMultiArray &logits);

private:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    // Encoder caches, mel cache and prediction network state: what one chunk carries to the next.
    struct StreamState {
        ArrayPtr cacheChannel;
        ArrayPtr cacheTime;
        ArrayPtr cacheLen;
        ArrayPtr melCache;
        ArrayPtr hState;
        ArrayPtr cState;
        std::int32_t lastToken = 1024;
    };

    // The caller holds operationMutex_ for each of these.
    // A model folder: optional metadata.json, encoder/encoder_int8.mlmodelc, decoder.mlmodelc,
    // joint.mlmodelc, optional decoder_joint.mlmodelc, tokenizer.json; then a probe of the encoder.
    void loadModelsFrom(const std::filesystem::path &from) override;
    // The requested chunk size's folder (2240 ms when none) under `to` (default: defaultModelsRoot());
    // with no lock held (loadDownloaded takes it).
    void loadModelsFromHub(const std::optional<std::filesystem::path> &to,
                           DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options,
                           HubLoad &load) override;
    void resetStates();
    // A failed state reset is logged.
    void resetStream() override;
    void releaseModels() override;
    void requireDecodingModels(bool needTokenizer) const;
    void runChunkLoop() override;
    std::pair<std::string, std::vector<TokenTiming>> finishStream();
    // Decodes one chunk of exactly chunkSamples samples and, only when every step succeeded, applies
    // the results and drops `consumed` samples from the front of the buffer.
    void processChunk(std::span<const float> chunk, std::size_t consumed);
    bool encoderProducesNonZeroOutput();
    std::size_t chunkLength() const;

    AppLogger logger_{"NemotronStreaming"};
    const std::optional<NemotronChunkSize> requestedChunkSize_;

    // Under operationMutex_ only.
    std::optional<NemotronMelExtractor> melExtractor_;
    ModelPtr encoder_;
    ModelPtr decoder_;
    ModelPtr joint_;
    ModelPtr decoderJoint_;
    StreamState stream_;
    std::int64_t absoluteFrameBase_ = 0;

    // Under stateMutex_ (written with operationMutex_ held too, where a processing call changes them).
    NemotronStreamingConfig config_;
    std::vector<TokenTiming> accumulatedTokenTimings_;
    std::vector<TokenTiming> lastFinishTokenTimings_;
};

} // namespace DuzezorEduzu
