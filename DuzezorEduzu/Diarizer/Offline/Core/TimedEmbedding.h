#pragma once
#include <vector>

namespace DuzezorEduzu {

// The embedding of one local speaker of one window, with where in the recording it was heard.
struct TimedEmbedding {
    int chunkIndex = 0;
    int speakerIndex = 0;
    int startFrame = 0;
    int endFrame = 0;                // inclusive
    std::vector<float> frameWeights; // the mask used, one value per window frame
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

} // namespace DuzezorEduzu
