#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"

#include <cstdint>
#include <vector>

namespace DuzezorEduzu {

// The offline recogniser's windows: 15 seconds in whole encoder frames, overlapping by 2 seconds (at most
// half a window), also in whole frames.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t windowSamples() const;
    std::int64_t overlapSamples() const;
    std::int64_t strideSamples() const { return windowSamples() - overlapSamples(); }

    // Window start offsets for a recording of n samples; a window that would hold only audio the
    // previous one already covers is left out. Window i covers [start, min(n, start + W)). More than 2^28
    // windows is refused naming totalSamples.
    std::vector<std::int64_t> chunkStarts(std::int64_t totalSamples) const;
};

} // namespace DuzezorEduzu
