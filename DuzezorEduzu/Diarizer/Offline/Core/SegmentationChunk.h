#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Core/WindowFrameRows.h"

namespace DuzezorEduzu {

// One segmentation window, handed to the embedding stage while segmentation still runs.
struct SegmentationChunk {
    // What a chunk handler answers: keep delivering windows, or deliver no more.
    enum class ChunkContinuation { proceed, stop };

    int chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    // One window each: chunks wait in the stream between the stages, so they are kept flat.
    WindowFrameRows logProbs;       // frame, class
    WindowFrameRows speakerWeights; // frame, local speaker
};

} // namespace DuzezorEduzu
