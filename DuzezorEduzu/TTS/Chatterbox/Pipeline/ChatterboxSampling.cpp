#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"

#include <algorithm>

namespace DuzezorEduzu::ChatterboxSampling {

std::vector<int> distinctIds(std::span<const int> generated, std::size_t logitCount) {
    std::vector<int> ids;
    ids.reserve(generated.size());
    for (const int id : generated)
        if (id >= 0 && static_cast<std::size_t>(id) < logitCount)
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

int drawIndex(std::span<const float> weights, float r) {
    int lastPositive = -1;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        if (!(weights[i] > 0))
            continue;
        lastPositive = static_cast<int>(i);
        r -= weights[i];
        if (r <= 0)
            return lastPositive;
    }
    return lastPositive < 0 ? 0 : lastPositive;
}

} // namespace DuzezorEduzu::ChatterboxSampling
