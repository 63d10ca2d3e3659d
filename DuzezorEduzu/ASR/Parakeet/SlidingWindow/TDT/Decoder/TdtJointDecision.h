#pragma once

#include <optional>
#include <vector>

namespace DuzezorEduzu {

/// One joint prediction. The top-K lists are both present with equal length, or both absent.
struct TdtJointDecision {
    int token = 0;
    float probability = 0.0f;
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

} // namespace DuzezorEduzu
