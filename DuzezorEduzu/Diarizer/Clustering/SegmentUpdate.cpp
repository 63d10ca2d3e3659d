#include "DuzezorEduzu/Diarizer/Clustering/SegmentUpdate.h"

#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DuzezorEduzu::SegmentUpdate {

std::optional<std::vector<float>> blend(const std::vector<float> &current, const std::vector<float> &newEmbedding,
                                        float alpha) {
    if (!std::isfinite(alpha) || current.size() != newEmbedding.size())
        return std::nullopt;
    std::vector<float> blended(current.size());
    for (std::size_t i = 0; i < blended.size(); ++i) {
        blended[i] = alpha * current[i] + (1 - alpha) * newEmbedding[i];
        if (!std::isfinite(blended[i]))
            return std::nullopt;
    }
    return VDSPOperations::l2Normalize(blended);
}

std::optional<float> addedDuration(float current, float segment) {
    const float sum = current + segment;
    if (!std::isfinite(segment) || !std::isfinite(sum))
        return std::nullopt;
    return sum;
}

float mergedDuration(float first, float second) {
    const auto finite = [](float d) { return std::isfinite(d) ? static_cast<double>(d) : 0.0; };
    constexpr double largest = std::numeric_limits<float>::max();
    return static_cast<float>(std::clamp(finite(first) + finite(second), -largest, largest));
}

} // namespace DuzezorEduzu::SegmentUpdate
