#pragma once
#include <vector>

namespace DuzezorEduzu::WeightInterpolation {

// Linear resampling of a frame mask from one length to another, positions taken at sample
// centres and computed in single precision.
struct InterpolationCoefficients {
    std::vector<int> lowerIndices;
    std::vector<int> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    int maxIndex = 0;
    int outputLength = 0;

    // Both lengths at least 1, else std::invalid_argument.
    InterpolationCoefficients(int inputLength, int outputLength);

    // Empty for an empty input; an input not longer than maxIndex is std::invalid_argument.
    std::vector<float> interpolate(const std::vector<float> &values) const;
};

} // namespace DuzezorEduzu::WeightInterpolation
