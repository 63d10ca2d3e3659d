#pragma once
#include <vector>

namespace DuzezorEduzu {

// One pass, or a whole synthesis summed over its spans.
struct LuxTtsSynthesisResult {
    std::vector<float> samples; // mono; a single pass stays within [-1, 1]
    int sampleRate = 48000;
    int promptFrames = 0;
    int generatedFrames = 0;
    int featuresLength = 0;
    int redraws = 0;
    int residualPauses = 0;
};

} // namespace DuzezorEduzu
