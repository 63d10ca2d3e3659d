#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// One speech segment found by the FSMN detector, in milliseconds from the start of the audio.
struct FsmnVadSegment {
    int64_t startMs = 0;
    int64_t endMs = 0;

    bool operator==(const FsmnVadSegment &) const = default;
};

} // namespace DuzezorEduzu
