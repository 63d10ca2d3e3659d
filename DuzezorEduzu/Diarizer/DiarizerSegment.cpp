#include "DuzezorEduzu/Diarizer/DiarizerSegment.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"

namespace DuzezorEduzu {

DiarizerSegment::DiarizerSegment(int speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex), startFrame(startFrame), endFrame(endFrame), isFinalized(finalized),
      activity(activity), id_(UUID::random()), frameDurationSeconds_(frameDurationSeconds) {}

DiarizerSegment DiarizerSegment::withTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                           float frameDurationSeconds, float activity) {
    // The same rounding and refusals as the timeline configuration's seconds setters.
    const auto start = DiarizerTimelineConfig::framesFromSeconds(startTime, frameDurationSeconds,
                                                                 "DiarizerSegment.startTime");
    const auto end =
        DiarizerTimelineConfig::framesFromSeconds(endTime, frameDurationSeconds, "DiarizerSegment.endTime");
    return DiarizerSegment(speakerIndex, start, end, finalized, frameDurationSeconds, activity);
}

bool DiarizerSegment::overlaps(const DiarizerSegment &other) const {
    return endFrame >= other.startFrame && other.endFrame >= startFrame;
}

void DiarizerSegment::absorb(const DiarizerSegment &other) {
    const auto ownLength = static_cast<float>(length());
    const auto otherLength = static_cast<float>(other.length());
    const float total = ownLength + otherLength;
    activity = total > 0.0f ? (activity * ownLength + other.activity * otherLength) / total : 0.0f;
    startFrame = std::min(startFrame, other.startFrame);
    endFrame = std::max(endFrame, other.endFrame);
}

void DiarizerSegment::extendEnd(std::int64_t toFrame) {
    if (toFrame > endFrame)
        endFrame = toFrame;
}

void DiarizerSegment::extendStart(std::int64_t toFrame) {
    if (toFrame < startFrame)
        startFrame = toFrame;
}

bool operator<(const DiarizerSegment &a, const DiarizerSegment &b) {
    return std::tie(a.startFrame, a.endFrame, a.speakerIndex) <
           std::tie(b.startFrame, b.endFrame, b.speakerIndex);
}

} // namespace DuzezorEduzu
