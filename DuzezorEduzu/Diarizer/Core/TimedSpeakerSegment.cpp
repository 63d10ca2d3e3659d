#include "DuzezorEduzu/Diarizer/Core/TimedSpeakerSegment.h"

#include <utility>

namespace DuzezorEduzu {

TimedSpeakerSegment::TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding,
                                         float startTimeSeconds, float endTimeSeconds, float qualityScore)
    : id_(UUID::random()), speakerId_(std::move(speakerId)), embedding_(std::move(embedding)),
      startTimeSeconds_(startTimeSeconds), endTimeSeconds_(endTimeSeconds), qualityScore_(qualityScore) {}

} // namespace DuzezorEduzu
