#pragma once
#include <string>

namespace DuzezorEduzu {

// One word piece of a Paraformer transcription with its span in seconds from the start of the audio.
struct TimestampedSegment {
    double startTime = 0; // never negative
    double endTime = 0;
    std::string text; // never empty

    bool operator==(const TimestampedSegment &) const = default;
};

} // namespace DuzezorEduzu
