#include "harkener-speech/EngineAdapter.h"

namespace harkener {

std::optional<std::vector<std::pair<int64_t, int64_t>>>
EngineAdapter::speechRanges(const std::vector<float> &samples) {
    const auto ranges = engine_.speechRanges(samples);
    if (!ranges)
        return std::nullopt;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    pairs.reserve(ranges->size());
    for (const HarkenerCore::SampleRange &range : *ranges)
        pairs.emplace_back(range.lower, range.upper);
    return pairs;
}

} // namespace harkener
