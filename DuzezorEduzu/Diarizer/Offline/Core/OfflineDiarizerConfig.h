#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Core/EmbeddingSkipStrategy.h"

#include <cstdint>
#include <optional>
#include <string>

namespace DuzezorEduzu {

// Settings of every stage of the offline diarizer, in seven groups, each with one named preset.
// Presets, initialisers and accessors accept any value; validate() refuses the unusable ones.
struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        int sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;

        static const Segmentation community;
    };

    struct Embedding {
        int batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();

        static const Embedding community;
    };

    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<int> minSpeakers;
        std::optional<int> maxSpeakers;
        std::optional<int> numSpeakers;
        bool constrainedAssignment = true;

        static const Clustering community;
    };

    struct VBx {
        int maxIterations = 20;
        double convergenceTolerance = 0.0001;

        static const VBx community;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;

        static const PostProcessing community;
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;

        static const ZeroVoteReembed disabled;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;

        static const Export none;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export export_;
    bool exposeChunkEmbeddings = false;

    // The seven presets, chunk embeddings not exposed.
    OfflineDiarizerConfig() = default;
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, ZeroVoteReembed zeroVoteReembed, Export export_,
                          bool exposeChunkEmbeddings);
    // The flat form: no speaker counts, constrained assignment on, zero-vote re-embedding disabled,
    // chunk embeddings not exposed.
    OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                          int sampleRate, double segmentationStepRatio, int embeddingBatchSize,
                          bool embeddingExcludeOverlap, EmbeddingSkipStrategy embeddingSkipStrategy,
                          double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                          float speechOnsetThreshold, float speechOffsetThreshold,
                          double segmentationMinDurationOn, double segmentationMinDurationOff,
                          int maxVBxIterations, double convergenceTolerance,
                          std::optional<std::string> embeddingExportPath);

    static OfflineDiarizerConfig defaultConfig() { return {}; }

    // Throws OfflineDiarizationError for the first rule the settings break.
    void validate() const;

    OfflineDiarizerConfig withSpeakers(std::optional<int> min, std::optional<int> max) const;
    OfflineDiarizerConfig withSpeakers(int exactly) const;

    // Window and hop in samples, truncated toward zero; values beyond a 64-bit count saturate
    // (validate() refuses them), a NaN gives 0.
    int64_t samplesPerWindow() const;
    int64_t samplesPerStep() const;

    // Flat names for the nested fields, readable and writable.
    double &clusteringThreshold() { return clustering.threshold; }
    double clusteringThreshold() const { return clustering.threshold; }
    double &Fa() { return clustering.warmStartFa; }
    double Fa() const { return clustering.warmStartFa; }
    double &Fb() { return clustering.warmStartFb; }
    double Fb() const { return clustering.warmStartFb; }
    double &windowDuration() { return segmentation.windowDurationSeconds; }
    double windowDuration() const { return segmentation.windowDurationSeconds; }
    int &sampleRate() { return segmentation.sampleRate; }
    int sampleRate() const { return segmentation.sampleRate; }
    double &segmentationStepRatio() { return segmentation.stepRatio; }
    double segmentationStepRatio() const { return segmentation.stepRatio; }
    float &speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    float &speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    double &segmentationMinDurationOn() { return segmentation.minDurationOn; }
    double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    double &segmentationMinDurationOff() { return segmentation.minDurationOff; }
    double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    int &embeddingBatchSize() { return embedding.batchSize; }
    int embeddingBatchSize() const { return embedding.batchSize; }
    bool &embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    EmbeddingSkipStrategy &embeddingSkipStrategy() { return embedding.skipStrategy; }
    EmbeddingSkipStrategy embeddingSkipStrategy() const { return embedding.skipStrategy; }
    double &minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    int &maxVBxIterations() { return vbx.maxIterations; }
    int maxVBxIterations() const { return vbx.maxIterations; }
    double &convergenceTolerance() { return vbx.convergenceTolerance; }
    double convergenceTolerance() const { return vbx.convergenceTolerance; }
    double &minGapDuration() { return postProcessing.minGapDurationSeconds; }
    double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    bool &exclusiveSegments() { return postProcessing.exclusiveSegments; }
    bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    std::optional<std::string> &embeddingExportPath() { return export_.embeddingsPath; }
    const std::optional<std::string> &embeddingExportPath() const { return export_.embeddingsPath; }
};

} // namespace DuzezorEduzu
