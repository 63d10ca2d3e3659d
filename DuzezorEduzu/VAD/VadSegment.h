#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// One stretch of speech, in seconds from the start of the audio.
struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    VadSegment() = default;
    VadSegment(double startTime, double endTime) : startTime(startTime), endTime(endTime) {}

    double duration() const { return endTime - startTime; }
    // Seconds times the rate in double precision, truncated toward zero.
    int64_t startSample(int sampleRate) const;
    int64_t endSample(int sampleRate) const;
    // Each end truncated on its own, so this is not the truncated product of duration().
    int64_t sampleCount(int sampleRate) const;

    bool operator==(const VadSegment &) const = default;
};

} // namespace DuzezorEduzu
