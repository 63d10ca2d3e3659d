#pragma once
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"
#include "DuzezorEduzu/Diarizer/Core/AudioValidation.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizationResult.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Extraction/EmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/Segmentation/SegmentationProcessor.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The chunked online diarizer: segmentation and embeddings per chunk, every chunk speaker matched
// against a speaker database that outlives the call, so later calls keep the same ids. No lock:
// one call at a time.
class DiarizerManager {
public:
    using ProgressHandler = std::function<void(double)>;

    // The frame grid of one chunk, in seconds.
    struct SlidingWindow {
        double start;
        double duration = 0.0619375; // 991 samples at 16 kHz
        double step = 0.016875;      // 270 samples at 16 kHz
    };
    struct ChunkTimings {
        double segmentation = 0;
        double embeddingExtraction = 0;
        double speakerAssignment = 0;
    };

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig());
    DiarizerManager(const DiarizerManager &) = delete;
    DiarizerManager &operator=(const DiarizerManager &) = delete;

    void initialize(DiarizerModels models);
    void cleanup();
    bool isAvailable() const { return models_.has_value(); }
    std::shared_ptr<platform::coreml::MLModel> segmentationModel() const;
    const DiarizerConfig &config() const { return config_; }

    bool validateEmbedding(const std::vector<float> &embedding) const;
    AudioValidationResult validateAudio(std::span<const float> samples) const;
    // Known speakers are added in skip mode, sparing permanent ones.
    void initializeKnownSpeakers(const std::vector<Speaker> &speakers);

    // One 256-value embedding of the whole sample block's speech (not normalised): every 10 s window is
    // heard and its pauses left out; a block with no speech found gives its first window whole.
    std::vector<float> extractSpeakerEmbedding(std::span<const float> samples);
    // Times are seconds from the first sample plus `atTime`. Errors of a chunk end the call.
    DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = 16000,
                                                 double atTime = 0,
                                                 const ProgressHandler &progressHandler = {});

    SegmentationProcessor segmentationProcessor;
    std::shared_ptr<EmbeddingExtractor> embeddingExtractor;
    SpeakerManager speakerManager;

private:
    std::vector<TimedSpeakerSegment>
    processChunkWithSpeakerTracking(std::span<const float> chunk, double chunkOffset,
                                    const DiarizerModels &models, int64_t chunkSize,
                                    std::vector<float> &chunkBuffer, ChunkTimings &timings);
    static std::vector<float> calculateSpeakerActivities(const SegmentationProcessor::ActivityGrid &grid);
    std::vector<TimedSpeakerSegment>
    createTimedSegments(const SegmentationProcessor::ActivityGrid &binarizedSegments,
                        const SlidingWindow &slidingWindow, const std::vector<std::vector<float>> &embeddings,
                        const std::vector<std::string> &speakerIds,
                        const std::vector<float> &speakerActivities) const;

    AppLogger logger_{"Diarizer"};
    DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    AudioValidation audioValidation_;
};

} // namespace DuzezorEduzu
