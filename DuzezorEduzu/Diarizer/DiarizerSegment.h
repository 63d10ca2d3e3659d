#pragma once
#include <cstdint>
#include <string>

#include "DuzezorEduzu/Shared/Text/UUID.h"

namespace DuzezorEduzu {

// A span of speech of one speaker slot, in model frames; endFrame is exclusive.
// Two segments are equal when they cover the same frames of the same slot.
class DiarizerSegment {
public:
    int speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    bool isFinalized = false;
    float activity = 0.0f;

    // Refuses (std::invalid_argument) a frame duration that is not finite and above 0, an activity that
    // is not finite, a length beyond 64 bits and frames whose times overflow.
    DiarizerSegment(int speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float activity = 0.0f);
    // Times rounded to frames half away from zero; refuses non-finite times, a frame duration that is
    // not finite and above 0, and frame counts beyond 64 bits with std::invalid_argument.
    static DiarizerSegment withTimes(int speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float activity = 0.0f);

    const UUID &id() const { return id_; }
    float frameDurationSeconds() const { return frameDurationSeconds_; }

    std::int64_t length() const { return endFrame - startFrame; }
    float duration() const { return frameDurationSeconds_ * static_cast<float>(length()); }
    float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments overlap.
    bool overlaps(const DiarizerSegment &other) const;
    // Takes in the other's frames; the activity becomes the length-weighted mean of both.
    void absorb(const DiarizerSegment &other);
    // Refuse a frame that would make the length overflow, as the constructor does.
    void extendEnd(std::int64_t toFrame);
    void extendStart(std::int64_t toFrame);

    friend bool operator==(const DiarizerSegment &a, const DiarizerSegment &b) {
        return a.startFrame == b.startFrame && a.endFrame == b.endFrame && a.speakerIndex == b.speakerIndex;
    }
    // By start, then end, then slot.
    friend bool operator<(const DiarizerSegment &a, const DiarizerSegment &b);

private:
    UUID id_;
    float frameDurationSeconds_;
};

} // namespace DuzezorEduzu
