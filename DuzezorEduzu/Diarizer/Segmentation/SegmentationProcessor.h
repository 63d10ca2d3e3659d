#pragma once
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/ANEMemoryOptimizer.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <memory>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// Runs the online diarizer's segmentation model on one window of 16 kHz audio and turns its
// per-frame powerset scores into an activity grid: grid[0][frame][speaker] is 1 when local speaker
// 0, 1 or 2 talks in that frame, else 0. Not shared between threads.
class SegmentationProcessor {
public:
    using ActivityGrid = std::vector<std::vector<std::vector<float>>>;

    struct Segments {
        ActivityGrid segments;
        std::shared_ptr<platform::coreml::MLFeatureProvider> featureProvider;
    };

    SegmentationProcessor() = default;
    SegmentationProcessor(const SegmentationProcessor &) = delete;
    SegmentationProcessor &operator=(const SegmentationProcessor &) = delete;

    // Longest chunk taken: 2^24 samples (about 17 minutes at 16 kHz), so a chunk size cannot ask for
    // gigabytes of input.
    static constexpr int maxChunkSamples = 1 << 24;

    // The first `chunkSize` samples (zero-padded when fewer) go to "audio" [1, 1, chunkSize]; a size
    // below 1 or above maxChunkSamples is DiarizerError::processingFailed. A missing
    // "segments" output, or one of rank below 3, is DiarizerError::processingFailed; model errors pass
    // through unchanged.
    Segments getSegments(std::span<const float> audioChunk,
                         const platform::coreml::MLModel &segmentationModel, int chunkSize);

    // Speakers of a powerset class; a class outside the table has none.
    static std::vector<int> speakersOfClass(std::size_t powersetClass);

private:
    ActivityGrid processSegmentsOptimized(const platform::coreml::MLMultiArray &segments);
    ActivityGrid powersetConversionOptimized(const ActivityGrid &scores);
    static ActivityGrid powersetConversionFallback(const ActivityGrid &scores);

    AppLogger logger{"Segmentation"};
    ANEMemoryOptimizer memoryOptimizer;
};

} // namespace DuzezorEduzu
