#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"

#include <cstdint>
#include <optional>

namespace DuzezorEduzu {

// Plans the streaming windows: each ends one chunk after the last, the first after a chunk and its
// look-ahead, and a final flush decodes the last look-ahead. Positions are global sample indices.
struct UnifiedStreamingWindower {
    struct Plan {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;
        std::int64_t startFrame = 0;
        // Look-ahead frames at the end that are not decoded yet; 0 for the last window.
        std::int64_t rightContextFrames = 0;

        bool operator==(const Plan &) const = default;
    };

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(std::move(config)) {}

    std::optional<Plan> nextWindow(std::int64_t totalSamples, bool isFinal);

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    std::int64_t decodedFrames = 0;
    bool finalFlushEmitted = false;
};

} // namespace DuzezorEduzu
