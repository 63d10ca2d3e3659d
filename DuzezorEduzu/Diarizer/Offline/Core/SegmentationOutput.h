#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Core/WindowFrameRows.h"

#include <vector>

namespace DuzezorEduzu {

// The segmentation of one whole recording: per window and frame, the powerset log-probabilities
// and 0/1 weights of the local speakers the winning class holds.
struct SegmentationOutput {
    WindowFrameRows logProbs;       // window, frame, class
    WindowFrameRows speakerWeights; // window, frame, local speaker
    int numChunks = 0;
    int numFrames = 0;
    int numSpeakers = 0;
    std::vector<double> chunkOffsets; // window starts in seconds
    double frameDuration = 0;
};

} // namespace DuzezorEduzu
