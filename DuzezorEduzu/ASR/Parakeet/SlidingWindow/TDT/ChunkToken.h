#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// One decoded token of long-audio chunking. `timestamp` counts encoder frames (1280 samples, 0.08 s)
// from the start of the recording; `duration` is in frames too.
struct ChunkToken {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;
    float confidence = 0;
    std::int64_t duration = 0;

    bool operator==(const ChunkToken &) const = default;
};

} // namespace DuzezorEduzu
