#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"

#include <algorithm>

namespace DuzezorEduzu {

std::optional<UnifiedStreamingWindower::Plan> UnifiedStreamingWindower::nextWindow(std::int64_t totalSamples,
                                                                                   bool isFinal) {
    if (finalFlushEmitted)
        return std::nullopt;
    const std::int64_t n = totalSamples;
    const std::int64_t needed = consumedSamples == 0 ? config.chunkSamples() + config.rightSamples()
                                                     : consumedSamples + config.chunkSamples();
    std::int64_t end = 0;
    bool last = false;
    if (n < needed) {
        if (!isFinal)
            return std::nullopt;
        if (n > consumedSamples || (n == consumedSamples && n > 0)) {
            end = n;
            last = true;
        } else {
            return std::nullopt;
        }
    } else {
        end = needed;
        last = isFinal && n == needed;
    }
    if (last)
        finalFlushEmitted = true;
    const std::int64_t fs = config.frameSamples();
    const std::int64_t start = (std::max<std::int64_t>(0, end - config.windowSamples()) + fs - 1) / fs * fs;
    consumedSamples = end;
    return Plan{start, end, start / fs, last ? 0 : config.rightFrames()};
}

} // namespace DuzezorEduzu
