#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationOutput.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/TimedEmbedding.h"
#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"

#include <memory>
#include <vector>

namespace DuzezorEduzu {

// What preparation hands to clustering: the recording (kept for re-embedding spans), its
// segmentation, the embeddings and the stage times.
struct PreparedDiarization {
    std::shared_ptr<AudioSampleSource> audioSource;
    SegmentationOutput segmentation;
    std::vector<TimedEmbedding> timedEmbeddings;
    double audioLoadingSeconds = 0;
    double segmentationSeconds = 0;
    double embeddingExtractionSeconds = 0;
    double prepareWallSeconds = 0;

    int embeddingCount() const { return static_cast<int>(timedEmbeddings.size()); }
    int segmentationChunkCount() const { return segmentation.numChunks; }
};

} // namespace DuzezorEduzu
