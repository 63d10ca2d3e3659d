#pragma once
#include "DuzezorEduzu/Shared/Text/UUID.h"

#include <string>
#include <vector>

namespace DuzezorEduzu {

// One time span attributed to one speaker. Every constructed value, copies excepted, gets its own
// random id, so two segments made from the same arguments are still different segments.
class TimedSpeakerSegment {
public:
    // Refuses (platform::sys::NumberError) a time, score or duration that is not finite.
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore);

    const UUID &id() const { return id_; }
    const std::string &speakerId() const { return speakerId_; }
    const std::vector<float> &embedding() const { return embedding_; }
    float startTimeSeconds() const { return startTimeSeconds_; }
    float endTimeSeconds() const { return endTimeSeconds_; }
    float qualityScore() const { return qualityScore_; }
    // Not clamped: a span that ends before it starts has a negative duration.
    float durationSeconds() const { return endTimeSeconds_ - startTimeSeconds_; }

private:
    UUID id_;
    std::string speakerId_;
    std::vector<float> embedding_;
    float startTimeSeconds_;
    float endTimeSeconds_;
    float qualityScore_;
};

} // namespace DuzezorEduzu
