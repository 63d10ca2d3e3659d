#include "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"

#include <cmath>
#include <utility>

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding,
                                         float startTimeSeconds, float endTimeSeconds, float qualityScore)
    : id_(UUID::random()), speakerId_(std::move(speakerId)), embedding_(std::move(embedding)),
      startTimeSeconds_(startTimeSeconds), endTimeSeconds_(endTimeSeconds), qualityScore_(qualityScore) {
    // Times and scores are summed, compared and written out: each, and the duration, must be a number.
    const platform::sys::NumberCheck check("TimedSpeakerSegment");
    check.finite(startTimeSeconds, "startTimeSeconds");
    check.finite(endTimeSeconds, "endTimeSeconds");
    check.finite(qualityScore, "qualityScore");
    if (!std::isfinite(durationSeconds()))
        check.refuse("endTimeSeconds - startTimeSeconds",
                     platform::sys::numberText(endTimeSeconds) + " - " + platform::sys::numberText(startTimeSeconds),
                     "a finite duration");
}

} // namespace DuzezorEduzu
