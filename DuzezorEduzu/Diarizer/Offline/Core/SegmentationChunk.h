#pragma once
#include <vector>

namespace DuzezorEduzu {

// One segmentation window, handed to the embedding stage while segmentation still runs.
struct SegmentationChunk {
    // What a chunk handler answers: keep delivering windows, or deliver no more.
    enum class ChunkContinuation { proceed, stop };

    int chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;       // frame, class
    std::vector<std::vector<float>> speakerWeights; // frame, local speaker
};

} // namespace DuzezorEduzu
