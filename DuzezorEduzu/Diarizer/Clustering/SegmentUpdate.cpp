#include "DuzezorEduzu/Diarizer/Clustering/SegmentUpdate.h"

#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include <cmath>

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

} // namespace DuzezorEduzu::SegmentUpdate
