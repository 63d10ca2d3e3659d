#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::ChunkEnergy {

double sumOfSquares(const float *samples, std::size_t count) {
    // Eight running sums let the compiler use vector registers without reassociating on its own.
    constexpr std::size_t lanes = 8;
    double partial[lanes] = {};
    std::size_t i = 0;
    for (; i + lanes <= count; i += lanes)
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const double value = samples[i + lane];
            partial[lane] += value * value;
        }
    double sum = 0;
    for (double value : partial)
        sum += value;
    for (; i < count; ++i) {
        const double value = samples[i];
        sum += value * value;
    }
    return sum;
}

float valueAtSortedIndex(std::vector<float> values, std::size_t index) {
    if (index >= values.size())
        throw std::out_of_range("ChunkEnergy.valueAtSortedIndex: index is " + std::to_string(index) +
                                "; it must be below the " + std::to_string(values.size()) + " values");
    const auto nth = values.begin() + static_cast<std::ptrdiff_t>(index);
    std::nth_element(values.begin(), nth, values.end(), lessNaNLast);
    return *nth;
}

} // namespace DuzezorEduzu::ChunkEnergy
