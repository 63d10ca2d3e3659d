#include "DuzezorEduzu/Diarizer/Offline/Extraction/WeightInterpolation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(int inputLength, int outputLength)
    : outputLength(outputLength) {
    if (inputLength < 1 || outputLength < 1)
        throw std::invalid_argument("Interpolation lengths must be at least 1, got " +
                                    std::to_string(inputLength) + " and " + std::to_string(outputLength));
    // A mask's frames: four tables of outputLength entries are made at once, so a length far past any
    // mask would only allocate gigabytes.
    constexpr int maxLength = 1 << 24;
    if (outputLength > maxLength)
        throw std::invalid_argument("Interpolation outputLength must be at most " + std::to_string(maxLength) +
                                    ", got " + std::to_string(outputLength));
    const auto count = static_cast<std::size_t>(outputLength);
    lowerIndices.resize(count);
    upperIndices.resize(count);
    lowerWeights.resize(count);
    upperWeights.resize(count);
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const float last = static_cast<float>(inputLength - 1);
    for (std::size_t i = 0; i < count; ++i) {
        const float x = std::clamp((static_cast<float>(i) + 0.5f) / scale - 0.5f, 0.0f, last);
        const int lower = static_cast<int>(std::floor(x));
        const int upper = std::min(lower + 1, inputLength - 1);
        const float fraction = x - static_cast<float>(lower);
        lowerIndices[i] = lower;
        upperIndices[i] = upper;
        lowerWeights[i] = 1.0f - fraction;
        upperWeights[i] = fraction;
        maxIndex = std::max(maxIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(const std::vector<float> &values) const {
    if (values.empty())
        return {};
    if (values.size() <= static_cast<std::size_t>(maxIndex))
        throw std::invalid_argument("Interpolation needs more than " + std::to_string(maxIndex) +
                                    " values, got " + std::to_string(values.size()));
    std::vector<float> result(static_cast<std::size_t>(outputLength));
    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = values[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                    values[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    return result;
}

} // namespace DuzezorEduzu::WeightInterpolation
