#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include "platform/dsp/VectorOps.h"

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
    if (std::isinf(squares)) {
        // Values beyond about 1.8e19 square past the float range, and 1 / inf would make the vector
        // zero: it is scaled by its largest magnitude first, which leaves its direction as it is.
        float largest = 0;
        for (float value : x)
            largest = std::max(largest, std::fabs(value));
        if (std::isfinite(largest)) {
            std::vector<float> scaled(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
                scaled[i] = x[i] / largest;
            return l2Normalize(scaled);
        }
    }
    const float scale = 1.0f / std::max(std::sqrt(squares), 1e-12f);
    std::vector<float> result(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        result[i] = x[i] * scale;
    return result;
}

float logSumExp(const std::vector<float> &x) {
    float result;
    logSumExpRows(x.data(), 1, x.size(), &result);
    return result;
}

void logSumExpRows(const float *values, std::size_t rows, std::size_t width, float *out) {
    if (width == 0) {
        std::fill_n(out, rows, -std::numeric_limits<float>::infinity());
        return;
    }
    // Each row shifted by its maximum (the first of equal ones, as max_element finds it), all the
    // exponentials at once, then each row's sum in order from +0 and all the logarithms at once.
    std::vector<float> shifted(rows * width), sums(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const float *row = values + r * width;
        float largest = row[0];
        for (std::size_t c = 1; c < width; ++c)
            if (largest < row[c])
                largest = row[c];
        out[r] = largest;
        for (std::size_t c = 0; c < width; ++c)
            shifted[r * width + c] = row[c] - largest;
    }
    platform::dsp::exponential(shifted.data(), shifted.data(), shifted.size());
    for (std::size_t r = 0; r < rows; ++r) {
        float sum = 0;
        for (std::size_t c = 0; c < width; ++c)
            sum += shifted[r * width + c];
        sums[r] = sum;
    }
    platform::dsp::naturalLog(sums.data(), sums.data(), rows);
    // All -inf, or a +inf among the values: the sum is the maximum itself, where shifting by it would
    // give inf - inf = NaN.
    for (std::size_t r = 0; r < rows; ++r)
        if (!std::isinf(out[r]))
            out[r] = out[r] + sums[r];
}

} // namespace DuzezorEduzu::VDSPOperations
