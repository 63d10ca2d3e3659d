#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace DuzezorEduzu::VDSPOperations {

std::vector<float> l2Normalize(const std::vector<float> &x) {
    if (x.empty())
        return x;
    // In double: a float sum stops growing past 2^24 terms, and a square of a large finite value
    // (beyond about 1.8e19) leaves the float range.
    const double squares = platform::dsp::sumOfSquaresInDouble(x.data(), x.size());
    const double scale = 1.0 / std::max(std::sqrt(squares), static_cast<double>(1e-12f));
    std::vector<float> result(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        result[i] = static_cast<float>(x[i] * scale);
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
    // exponentials at once, then each row's sum in order from +0 (in double, which keeps growing past
    // 2^24 terms) and all the logarithms at once.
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
        double sum = 0;
        for (std::size_t c = 0; c < width; ++c)
            sum += shifted[r * width + c];
        sums[r] = static_cast<float>(sum);
    }
    platform::dsp::naturalLog(sums.data(), sums.data(), rows);
    // All -inf, or a +inf among the values: the sum is the maximum itself, where shifting by it would
    // give inf - inf = NaN.
    for (std::size_t r = 0; r < rows; ++r)
        if (!std::isinf(out[r]))
            out[r] = out[r] + sums[r];
}

} // namespace DuzezorEduzu::VDSPOperations
