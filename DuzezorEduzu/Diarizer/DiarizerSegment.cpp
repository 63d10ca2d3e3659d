#include "DuzezorEduzu/Diarizer/DiarizerSegment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>

#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

platform::sys::NumberCheck segmentCheck() {
    return platform::sys::NumberCheck("DiarizerSegment",
                                      [](const std::string &message) { throw std::invalid_argument(message); });
}

// The length (end - start; negative for a span that ends before it starts) is what durations and
// activity weights are made of: a count of frames that 64 bits hold. The times are frames x frameDurationSeconds in single precision: they must be finite.
void requireSpan(std::int64_t startFrame, std::int64_t endFrame, float frameDurationSeconds,
                 std::string_view name, std::int64_t value) {
    std::int64_t length = 0;
    const bool fits = !__builtin_sub_overflow(endFrame, startFrame, &length);
    const double longest =
        std::max({std::fabs(static_cast<double>(startFrame)), std::fabs(static_cast<double>(endFrame)),
                  std::fabs(static_cast<double>(length))});
    if (!fits || !(static_cast<double>(frameDurationSeconds) * longest <= std::numeric_limits<float>::max()))
        segmentCheck().refuse(name, platform::sys::numberText(value),
                              "such that the segment from startFrame " + platform::sys::numberText(startFrame) +
                                  " to endFrame " + platform::sys::numberText(endFrame) +
                                  " has a length within 64 bits and times at frameDurationSeconds " +
                                  platform::sys::numberText(frameDurationSeconds) + " are finite floats");
}

} // namespace

DiarizerSegment::DiarizerSegment(int speakerIndex, std::int64_t startFrame, std::int64_t endFrame,
                                 bool finalized, float frameDurationSeconds, float activity)
    : speakerIndex(speakerIndex), startFrame(startFrame), endFrame(endFrame), isFinalized(finalized),
      activity(activity), id_(UUID::random()), frameDurationSeconds_(frameDurationSeconds) {
    const auto check = segmentCheck();
    check.positive(frameDurationSeconds, "frameDurationSeconds");
    check.finite(activity, "activity");
    requireSpan(startFrame, endFrame, frameDurationSeconds, "endFrame", endFrame);
}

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
    const std::int64_t start = std::min(startFrame, other.startFrame);
    const std::int64_t end = std::max(endFrame, other.endFrame);
    requireSpan(start, end, frameDurationSeconds_, "endFrame", end);
    startFrame = start;
    endFrame = end;
}

void DiarizerSegment::extendEnd(std::int64_t toFrame) {
    if (toFrame > endFrame) {
        requireSpan(startFrame, toFrame, frameDurationSeconds_, "toFrame", toFrame);
        endFrame = toFrame;
    }
}

void DiarizerSegment::extendStart(std::int64_t toFrame) {
    if (toFrame < startFrame) {
        requireSpan(toFrame, endFrame, frameDurationSeconds_, "toFrame", toFrame);
        startFrame = toFrame;
    }
}

bool operator<(const DiarizerSegment &a, const DiarizerSegment &b) {
    return std::tie(a.startFrame, a.endFrame, a.speakerIndex) <
           std::tie(b.startFrame, b.endFrame, b.speakerIndex);
}

} // namespace DuzezorEduzu
