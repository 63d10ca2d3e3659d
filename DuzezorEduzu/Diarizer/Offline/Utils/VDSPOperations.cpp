#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DuzezorEduzu::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float> &x) {
    if (x.empty())
        return x;
    float squares = 0;
    for (float value : x)
        squares += value * value;
    const float scale = 1.0f / std::max(std::sqrt(squares), 1e-12f);
    std::vector<float> result(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        result[i] = x[i] * scale;
    return result;
}

float logSumExp(const std::vector<float> &x) {
    if (x.empty())
        return -std::numeric_limits<float>::infinity();
    const float m = *std::max_element(x.begin(), x.end());
    // All -inf, or a +inf among the values: the sum is the maximum itself, where shifting by it would
    // give inf - inf = NaN.
    if (std::isinf(m))
        return m;
    float sum = 0;
    for (float value : x)
        sum += std::exp(value - m);
    return m + std::log(sum);
}

} // namespace DuzezorEduzu::VDSPOperations
