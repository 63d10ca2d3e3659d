#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Clustering/PLDATransform.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationChunk.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationChunkStream.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationOutput.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/TimedEmbedding.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform::coreml {
class MLModel;
struct MLMultiArrayConstraint;
} // namespace platform::coreml

namespace DuzezorEduzu {

// Turns windows of audio and local-speaker frame masks into 256-value speaker embeddings with the
// filter-bank ("FBank") and embedding models, and into 128-value PLDA features. Copies share the
// models and the array pool.
struct OfflineEmbeddingExtractor {
    using MLMultiArray = platform::coreml::MLMultiArray;
    using PldaProjection = std::function<std::vector<std::vector<double>>(
        const std::vector<std::vector<float>> &, std::stop_token)>;

    std::shared_ptr<platform::coreml::MLModel> fbankModel;
    std::shared_ptr<platform::coreml::MLModel> embeddingModel;
    PLDATransform pldaTransform;
    OfflineDiarizerConfig config;
    AppLogger logger;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    std::string fbankInputName;
    std::string fbankOutputName;
    std::string fbankFeatureName;
    std::string weightInputName;
    std::vector<int64_t> fbankInputShape;
    std::vector<int64_t> weightInputShape;
    int64_t audioSampleCount = 0;
    int64_t weightFrameCount = 0;
    int64_t modelBatchLimit = 1;
    std::string embeddingOutputName;
    // When set, replaces pldaTransform.transform in the extraction loop (a test stand-in).
    PldaProjection pldaProjectionOverride;

    // Throws OfflineDiarizationError::processingFailed, after an error-level line, when a model
    // lacks a feature the pipeline needs.
    OfflineEmbeddingExtractor(std::shared_ptr<platform::coreml::MLModel> fbankModel,
                              std::shared_ptr<platform::coreml::MLModel> embeddingModel,
                              PLDATransform pldaTransform, OfflineDiarizerConfig config);

    // Shape helpers over an input's array constraint.
    static int64_t resolvedElementCount(const platform::coreml::MLMultiArrayConstraint &constraint,
                                        int64_t fallback);
    static int64_t dimensionHint(const platform::coreml::MLMultiArrayConstraint &constraint);
    static std::vector<int64_t> sanitizedShape(const platform::coreml::MLMultiArrayConstraint &constraint,
                                               const std::vector<int64_t> &fallback);

    // Model front end.
    std::shared_ptr<MLMultiArray> prepareFbankInput(const float *chunkPointer, int64_t length) const;
    // Writes the samples prepareFbankInput would into an array it made, leaving the rest as it is.
    void refillFbankInput(MLMultiArray &array, const float *chunkPointer, int64_t length) const;
    std::shared_ptr<MLMultiArray> runFbankModel(const std::shared_ptr<MLMultiArray> &audioArray) const;
    // The silent frames of batch entry `index` when its features have `frames` frames; empty when
    // only its audio tells.
    using SilentFramesOf = std::function<std::vector<bool>(std::size_t index, int64_t frames)>;
    // One model run per entry; `stop` is looked at before each (CancellationError).
    std::vector<std::shared_ptr<MLMultiArray>>
    runFbankBatch(const std::vector<std::shared_ptr<MLMultiArray>> &audioArrays,
                  const SilentFramesOf &silentFramesOf, std::stop_token stop) const;
    std::shared_ptr<MLMultiArray> prepareWeightsInput(const std::vector<float> &weights) const;
    std::vector<float> runEmbeddingModel(const std::shared_ptr<MLMultiArray> &fbankFeatures,
                                         const std::shared_ptr<MLMultiArray> &weightsArray) const;
    void performEmbeddingWarmup() const;
    // Subtracts from each feature row its mean over the frames that hold sound.
    static void recenterOnSignal(MLMultiArray &features, const MLMultiArray &audio);
    // The same with the audio's silent frames (SilenceAwareFbank::silentFrames) known.
    static void recenterOnSignal(MLMultiArray &features, const std::vector<bool> &silent);
    static void emitProfileLog(const std::string &line);

    // Extraction. `stop` is checked at every window, before every model run of a batch and by the PLDA
    // transform (CancellationError).
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource &audioSource,
                                                  SegmentationChunkStream &segmentationStream,
                                                  std::stop_token stop) const;
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource &audioSource,
                                                  const std::vector<SegmentationChunk> &chunks,
                                                  std::stop_token stop) const;
    std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource &audioSource,
                                                  const SegmentationOutput &segmentation,
                                                  std::stop_token stop) const;
    std::vector<TimedEmbedding> extractEmbeddings(const std::vector<float> &audio,
                                                  const SegmentationOutput &segmentation,
                                                  std::stop_token stop) const;
    // One embedding of a span (at most one window, tiled to a full window), without PLDA.
    std::vector<float> embedSpan(const AudioSampleSource &audioSource, double startSeconds,
                                 double endSeconds) const;

private:
    struct OfflineChunkBatchInfo {
        int chunkIndex = 0;
        double chunkOffsetSeconds = 0;
        double frameDuration = 0;
        WindowFrameRows speakerWeights;
    };
    struct OfflineEmbeddingPending {
        int chunkIndex = 0;
        int speakerIndex = 0;
        int startFrame = 0;
        int endFrame = 0;
        std::vector<float> frameWeights;
        double startTime = 0;
        double endTime = 0;
        std::vector<float> embedding256;
    };
    struct CachedSpeakerEmbedding {
        std::vector<float> mask;
        std::vector<float> embedding;
    };
    class ExtractionRun;

    std::vector<TimedEmbedding> extractFrom(const AudioSampleSource &audioSource,
                                            const std::function<std::optional<SegmentationChunk>()> &next,
                                            std::stop_token stop) const;
    static const AppLogger &profilingLogger();
};

} // namespace DuzezorEduzu
