#pragma once
#include <cstdint>
#include <optional>

#include "DuzezorEduzu/Diarizer/DiarizerActivityType.h"

namespace DuzezorEduzu {

// How a diarizer timeline turns per-frame predictions into segments: hysteresis thresholds, pads,
// minimum lengths in frames, and how many finalized prediction rows it keeps.
// Every constructor and setter refuses values the detector has no meaning for with
// std::invalid_argument naming the field, so every value of this type holds usable settings.
// The fields are private: a value changed after the check would reach a diarizer unchecked and be
// refused only by the timeline, after a whole recording had run.
class DiarizerTimelineConfig {
public:
    // No speaker count gives 1 slot, no frame duration 0.08 s.
    explicit DiarizerTimelineConfig(std::optional<int> numSpeakers = std::nullopt,
                                    std::optional<float> frameDurationSeconds = std::nullopt,
                                    float onsetThreshold = 0.5f, float offsetThreshold = 0.5f,
                                    std::int64_t onsetPadFrames = 0, std::int64_t offsetPadFrames = 0,
                                    std::int64_t minFramesOn = 0, std::int64_t minFramesOff = 0,
                                    DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                                    std::optional<std::int64_t> maxStoredFrames = std::nullopt,
                                    bool storeSegments = true);

    // The same with pads and minimum lengths in seconds, converted as the seconds setters do.
    static DiarizerTimelineConfig
    withSeconds(std::optional<int> numSpeakers, std::optional<float> frameDurationSeconds,
                float onsetThreshold, float offsetThreshold, float onsetPadSeconds, float offsetPadSeconds,
                float minDurationOn, float minDurationOff,
                DiarizerActivityType activityType = DiarizerActivityType::sigmoids,
                std::optional<std::int64_t> maxStoredFrames = std::nullopt, bool storeSegments = true);

    // Thresholds 0.5, no pads, no minimum lengths, every finalized row kept, probabilities, segments stored.
    static DiarizerTimelineConfig defaultConfig(std::optional<int> numSpeakers = std::nullopt,
                                                std::optional<float> frameDurationSeconds = std::nullopt);
    // The default for four speaker slots of 80 ms frames.
    static DiarizerTimelineConfig sortformerDefault();

    float onsetPadSeconds() const;
    float offsetPadSeconds() const;
    float minDurationOn() const;
    float minDurationOff() const;
    // Each stores seconds / frameDurationSeconds rounded half away from zero.
    void setOnsetPadSeconds(float seconds);
    void setOffsetPadSeconds(float seconds);
    void setMinDurationOn(float seconds);
    void setMinDurationOff(float seconds);

    int numSpeakers() const { return numSpeakers_; }
    float frameDurationSeconds() const { return frameDurationSeconds_; }
    float onsetThreshold() const { return onsetThreshold_; }
    float offsetThreshold() const { return offsetThreshold_; }
    std::int64_t onsetPadFrames() const { return onsetPadFrames_; }
    std::int64_t offsetPadFrames() const { return offsetPadFrames_; }
    std::int64_t minFramesOn() const { return minFramesOn_; }
    std::int64_t minFramesOff() const { return minFramesOff_; }
    const std::optional<std::int64_t> &maxStoredFrames() const { return maxStoredFrames_; }
    DiarizerActivityType activityType() const { return activityType_; }
    bool storeSegments() const { return storeSegments_; }

    // Each checks the whole configuration with the new value and, when refused, keeps the old one.
    void setNumSpeakers(int value);
    void setFrameDurationSeconds(float value);
    void setOnsetThreshold(float value);
    void setOffsetThreshold(float value);
    void setOnsetPadFrames(std::int64_t value);
    void setOffsetPadFrames(std::int64_t value);
    void setMinFramesOn(std::int64_t value);
    void setMinFramesOff(std::int64_t value);
    void setMaxStoredFrames(std::optional<std::int64_t> value);
    void setActivityType(DiarizerActivityType value);
    void setStoreSegments(bool value);

    // Throws std::invalid_argument naming the first field out of range.
    void validate() const;

    // seconds / frameDurationSeconds rounded half away from zero; refuses non-finite seconds and
    // counts beyond 64 bits, naming `field`.
    static std::int64_t framesFromSeconds(float seconds, float frameDurationSeconds, const char *field);

    friend bool operator==(const DiarizerTimelineConfig &, const DiarizerTimelineConfig &) = default;

private:
    // `change` applied to a copy, which replaces this one only once it passes validate().
    template <typename Change> void checkedChange(Change change) {
        DiarizerTimelineConfig next = *this;
        change(next);
        next.validate();
        *this = next;
    }

    int numSpeakers_ = 1;
    float frameDurationSeconds_ = 0.08f;
    float onsetThreshold_ = 0.5f;
    float offsetThreshold_ = 0.5f;
    std::int64_t onsetPadFrames_ = 0;
    std::int64_t offsetPadFrames_ = 0;
    std::int64_t minFramesOn_ = 0;
    std::int64_t minFramesOff_ = 0;
    std::optional<std::int64_t> maxStoredFrames_;
    DiarizerActivityType activityType_ = DiarizerActivityType::sigmoids;
    bool storeSegments_ = true;
};

} // namespace DuzezorEduzu
