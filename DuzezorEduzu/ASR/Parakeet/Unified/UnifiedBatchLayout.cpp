#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedBatchLayout.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

std::int64_t UnifiedBatchLayout::windowSamples() const {
    const std::int64_t fs = config.frameSamples();
    return (15 * config.sampleRate() / fs) * fs;
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
    const std::int64_t fs = config.frameSamples();
    return (std::min(windowSamples() / 2, 2 * config.sampleRate()) / fs) * fs;
}

std::vector<std::int64_t> UnifiedBatchLayout::chunkStarts(std::int64_t totalSamples) const {
    if (totalSamples < 1)
        return {};
    std::vector<std::int64_t> starts{0};
    const std::int64_t stride = strideSamples();
    const std::int64_t overlap = overlapSamples();
    // A stride of 0 (a window shorter than one frame) would never advance.
    if (stride < 1)
        return starts;
    // Past 2^28 windows (years of audio) the list itself would take gigabytes.
    if (totalSamples / stride > (std::int64_t{1} << 28))
        throw std::invalid_argument("UnifiedBatchLayout.chunkStarts: totalSamples is " + std::to_string(totalSamples) +
                                    "; it must give at most 2^28 windows of " + std::to_string(stride) + " samples");
    for (std::int64_t s = stride; s < totalSamples; s += stride)
        if (s + overlap < totalSamples)
            starts.push_back(s);
    return starts;
}

} // namespace DuzezorEduzu
