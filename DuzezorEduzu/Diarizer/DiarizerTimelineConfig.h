#pragma once
#include <cstdint>
#include <optional>

#include "DuzezorEduzu/Diarizer/DiarizerActivityType.h"

namespace DuzezorEduzu {

// How a diarizer timeline turns per-frame predictions into segments: hysteresis thresholds, pads,
// minimum lengths in frames, and how many finalized prediction rows it keeps.
// Every constructor and setter refuses values the detector has no meaning for with
// std::invalid_argument naming the field.
struct DiarizerTimelineConfig {
    int numSpeakers = 1;
    float frameDurationSeconds = 0.08f;
    float onsetThreshold = 0.5f;
    float offsetThreshold = 0.5f;
    std::int64_t onsetPadFrames = 0;
    std::int64_t offsetPadFrames = 0;
    std::int64_t minFramesOn = 0;
    std::int64_t minFramesOff = 0;
    std::optional<std::int64_t> maxStoredFrames;
    DiarizerActivityType activityType = DiarizerActivityType::sigmoids;
    bool storeSegments = true;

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

    // Throws std::invalid_argument naming the first field out of range.
    void validate() const;

    // seconds / frameDurationSeconds rounded half away from zero; refuses non-finite seconds and
    // counts beyond 64 bits, naming `field`.
    static std::int64_t framesFromSeconds(float seconds, float frameDurationSeconds, const char *field);
};

} // namespace DuzezorEduzu
