#pragma once
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "DuzezorEduzu/VAD/VadConfig.h"
#include "DuzezorEduzu/VAD/VadResult.h"
#include "DuzezorEduzu/VAD/VadSegment.h"
#include "DuzezorEduzu/VAD/VadSegmentationConfig.h"
#include "DuzezorEduzu/VAD/VadState.h"
#include "DuzezorEduzu/VAD/VadStreamResult.h"
#include "DuzezorEduzu/VAD/VadStreamState.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
class MLFeatureProvider;
} // namespace platform::coreml

namespace DuzezorEduzu {

// The Silero voice activity detector: scores 4096-sample chunks of 16 kHz mono audio with the
// unified Core ML model, carrying the model's recurrent state and 64 samples of context from chunk
// to chunk, and turns the scores into speech segments. Operations run one at a time (one lock held
// for the whole operation); the recurrent state lives with the caller, so one detector can serve
// several independent streams.
class VadManager {
public:
    static constexpr int64_t chunkSize = 4096;
    static constexpr int sampleRate = 16000;
    // Model input: the context followed by one chunk.
    static constexpr int64_t modelInputLength = VadState::contextLength + chunkSize;

    // Loads the Silero model through the model hub into the library's folder under the user's
    // Application Support folder, downloading it when missing. The hub's failures pass through.
    VadManager(VadConfig config, DownloadProgressHandler progressHandler,
               const ModelHub::CallOptions &options);
    // The same under modelDirectory/Models/silero-vad.
    VadManager(VadConfig config, const std::filesystem::path &modelDirectory,
               DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);
    // A detector around an already loaded model.
    VadManager(VadConfig config, std::shared_ptr<platform::coreml::MLModel> vadModel);
    // A detector without a model: every model step fails with notInitialized until it is replaced.
    // Nothing in the system loads a model through this road.
    VadManager(bool skipModelLoading, VadConfig config);
    virtual ~VadManager();

    VadManager(const VadManager &) = delete;
    VadManager &operator=(const VadManager &) = delete;

    bool isAvailable() const;
    const VadConfig &config() const { return config_; }
    VadConfig currentConfig() const { return config_; }

    // One model step over a chunk (cut or extended to exactly 4096 samples). Without a state the
    // zero state is used.
    virtual VadResult processChunk(std::span<const float> chunk,
                                   const std::optional<VadState> &inputState = {});
    // One result per 4096-sample chunk, state carried; an empty list gives no results.
    virtual std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    virtual std::vector<VadResult> process(std::span<const float> samples);
    // Any audio file the converter reads; its errors pass through.
    virtual std::vector<VadResult> process(const std::filesystem::path &audioFile);
    virtual std::vector<VadResult> process(const platform::audio::PCMBuffer &buffer);

    // Speech segments of the whole audio.
    std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                          const VadSegmentationConfig &config);
    // Speech segments from per-chunk results of audio `totalSamples` long; never fails.
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult> &results, int64_t totalSamples,
                                          const VadSegmentationConfig &config);
    // The samples each segment of segmentSpeech covers.
    std::vector<std::vector<float>> segmentSpeechAudio(std::span<const float> samples,
                                                       const VadSegmentationConfig &config);

    // Streaming detection: the caller keeps the state between pieces, so one detector serves any number
    // of streams. A fresh stream starts from makeStreamState().
    VadStreamState makeStreamState() const;
    // One piece of a stream, of any length (one sample to many chunks, changing from piece to piece). The
    // piece joins the samples the state holds back; every whole 4096-sample chunk is scored, and the rest
    // waits in the state for the next piece, so a stream is scored on the chunks batch segmentation cuts
    // and its events fall where segmentation's segments do (the minimum speech, the split of long speech
    // and the sharing of padding between close segments are segmentation's alone). Events are padded as
    // the configuration says; `events` holds them all, `event` the first. Event positions count from the
    // stream's first sample. A failure (the model step, or a state whose position cannot advance by the
    // piece: NumberError naming it) leaves the caller's state as it was, so the piece can be given again.
    // `timeResolution`: decimals of the event time when `returnSeconds` is set (more than a double holds
    // leave the time unrounded; so few that the unit exceeds any time give 0).
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState &state,
                                          const VadSegmentationConfig &config, bool returnSeconds,
                                          int timeResolution);
    // Ends a stream: the samples still held back are scored as segmentation scores a short last chunk
    // (extended with copies of its last sample), and speech still in progress ends at the stream's last
    // sample, as segmentation's last segment does. The returned state holds nothing back and is silent.
    VadStreamResult finishStream(const VadStreamState &state, const VadSegmentationConfig &config,
                                 bool returnSeconds, int timeResolution);

private:
    struct ModelOutput {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    void initializeFromHub(const std::optional<std::filesystem::path> &baseDirectory,
                           const DownloadProgressHandler &progressHandler,
                           const ModelHub::CallOptions &options);
    void loadUnifiedModel(const std::optional<std::filesystem::path> &baseDirectory,
                          const DownloadProgressHandler &progressHandler,
                          const ModelHub::CallOptions &options);
    static std::filesystem::path getDefaultBaseDirectory();
    VadResult processChunkLocked(std::span<const float> chunk, const std::optional<VadState> &inputState);
    std::vector<VadResult> processAudioSamplesLocked(std::span<const float> samples);
    std::vector<VadSegment> segmentResultsLocked(const std::vector<VadResult> &results, int64_t totalSamples,
                                                 const VadSegmentationConfig &config) const;
    ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState &state);

    // The name of the output the model returned under one of `matchingSubstrings`, exactly or within a
    // longer name; its values are read through the checked reader.
    static std::optional<std::string> outputName(const platform::coreml::MLFeatureProvider &result,
                                                 const std::vector<std::string> &matchingSubstrings);
    static std::vector<std::pair<int64_t, int64_t>>
    detectSpeechSampleRanges(const std::vector<float> &probabilities, int64_t audioLengthSamples,
                             float threshold, const VadSegmentationConfig &config);

    mutable std::mutex operationLock_;
    AppLogger logger_{"VadManager"};
    VadConfig config_;
    AudioConverter audioConverter_;
    // Owns the three reusable model inputs.
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::coreml::MLModel> vadModel_;
};

} // namespace DuzezorEduzu
