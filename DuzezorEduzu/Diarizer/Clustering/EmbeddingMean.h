#pragma once
#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace DuzezorEduzu {

// The L2-normalised mean of the embeddings (taken from each item by `embeddingOf`) that have the
// first one's length; others are skipped. Nothing when there are none or the first is empty.
template <typename Items, typename EmbeddingOf>
std::optional<std::vector<float>> normalizedMeanOfFirstLength(const Items &items, EmbeddingOf embeddingOf) {
    if (items.empty())
        return std::nullopt;
    const std::size_t length = embeddingOf(items.front()).size();
    if (length == 0)
        return std::nullopt;
    // Summed in double: finite values whose float sum would pass the largest float (stored
    // embeddings are taken as written) still average to a finite mean instead of NaN.
    std::vector<double> sums(length, 0.0);
    std::size_t summed = 0;
    for (const auto &item : items) {
        const std::vector<float> &values = embeddingOf(item);
        if (values.size() != length)
            continue;
        for (std::size_t i = 0; i < length; ++i)
            sums[i] += values[i];
        ++summed;
    }
    const double count = static_cast<double>(summed);
    std::vector<float> mean(length);
    for (std::size_t i = 0; i < length; ++i)
        mean[i] = static_cast<float>(sums[i] / count);
    return VDSPOperations::l2Normalize(mean);
}

} // namespace DuzezorEduzu
