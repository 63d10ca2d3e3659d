#pragma once
#include "DuzezorEduzu/Diarizer/Core/ChunkEmbedding.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizationResult.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/VBxOutput.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/PreparedDiarization.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationOutput.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/TimedEmbedding.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The offline speaker diarizer: a whole recording in, speaker-labelled spans out. Preparation runs
// segmentation and embedding extraction at once, linked by a stream; clustering then names the
// speakers. Not for concurrent use of one instance.
class OfflineDiarizerManager final {
public:
    // (completed chunks, estimated total); called from the segmentation worker's thread.
    using ProgressCallback = std::function<void(int completed, int total)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config);

    const OfflineDiarizerConfig &config() const { return config_; }
    const std::optional<OfflineDiarizerModels> &models() const { return models_; }

    void initialize(OfflineDiarizerModels models);

    // Loads, stores and warms the bundle. The hub's load already re-fetches a damaged model once;
    // here only a damaged PLDA parameters file of the cache is deleted and fetched again. Every
    // other failure is thrown as it is, with the cache kept (the online diarizer shares it).
    void prepareModels(const std::optional<std::filesystem::path> &directory,
                       const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                       bool forceRedownload, const ModelHub::CallOptions &options);

    DiarizationResult process(const std::filesystem::path &audioFile, ProgressCallback progressCallback,
                              std::stop_token stop);
    DiarizationResult process(std::vector<float> audio, ProgressCallback progressCallback,
                              std::stop_token stop);
    DiarizationResult process(std::shared_ptr<AudioSampleSource> audioSource, double audioLoadingSeconds,
                              ProgressCallback progressCallback, std::stop_token stop);

    PreparedDiarization prepare(std::vector<float> audio, ProgressCallback progressCallback,
                                std::stop_token stop);
    PreparedDiarization prepare(std::shared_ptr<AudioSampleSource> audioSource, double audioLoadingSeconds,
                                ProgressCallback progressCallback, std::stop_token stop);

    DiarizationResult cluster(const PreparedDiarization &prepared) const;

    // The clustering stage's pure helpers.
    static std::vector<int> selectTrainingEmbeddings(const std::vector<TimedEmbedding> &timed);
    static std::vector<std::vector<double>>
    computeCentroids(const std::vector<std::vector<double>> &trainingEmbeddings, const VBxOutput &vbxOutput,
                     const std::vector<int> &initialClusters);
    static std::vector<std::vector<double>>
    computeCentroidsFromClusters(const std::vector<std::vector<double>> &embeddings,
                                 const std::vector<int> &clusters);
    static std::vector<std::vector<double>>
    computeFallbackCentroids(const std::vector<std::vector<double>> &from);
    static std::vector<std::vector<double>>
    centroidScores(const std::vector<std::vector<double>> &embeddingFeatures,
                   const std::vector<std::vector<double>> &centroids);
    static std::vector<int> assignEmbeddings(const std::vector<std::vector<double>> &embeddingFeatures,
                                             const std::vector<std::vector<double>> &centroids);
    static std::vector<std::vector<int>>
    buildChunkAssignments(const SegmentationOutput &segmentation,
                          const std::vector<TimedEmbedding> &timedEmbeddings,
                          const std::vector<int> &assignments, int clusterCount);
    static std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(const std::vector<TimedEmbedding> &timed,
                                                                  const std::vector<int> &assignments,
                                                                  const AppLogger &logger);

    // The "speaker-diarization" folder under `base`; a missing folder is not an error.
    static std::filesystem::path diarizerRepoFolder(const std::filesystem::path &base);
    // What a forced reload replaces: every entry of that folder (the folder itself stays, where a user
    // may have linked it), apart from the locks of transfers. A missing folder has none.
    static std::vector<std::filesystem::path> diarizerRepoEntries(const std::filesystem::path &base);

private:
    // The cached PLDA parameters file when it is the one the bundle reads and it does not decode.
    static std::optional<std::string> damagedPldaFile(const std::filesystem::path &base);
    void prewarmModelsIfNeeded(const OfflineDiarizerModels &models, std::stop_token stop) const;
    void prewarmSegmentationModel(const OfflineDiarizerModels &models) const;
    void prewarmEmbeddingStack(const OfflineDiarizerModels &models, std::stop_token stop) const;

    AppLogger logger_;
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

} // namespace DuzezorEduzu
