#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

[[noreturn]] void refuseTimelineField(const std::string &field, const std::string &why) {
    throw std::invalid_argument(field + " " + why);
}

void requireUsableFrameDuration(float frameDurationSeconds) {
    if (!std::isfinite(frameDurationSeconds) || !(frameDurationSeconds > 0.0f))
        refuseTimelineField("frameDurationSeconds", "must be finite and above 0");
}

// A pad or minimum length given in seconds: a whole, non-negative frame count.
std::int64_t timelineLengthFromSeconds(float seconds, float frameDurationSeconds, const std::string &field) {
    const auto frames =
        DiarizerTimelineConfig::framesFromSeconds(seconds, frameDurationSeconds, field.c_str());
    if (frames < 0)
        refuseTimelineField(field, "must not be negative");
    return frames;
}

} // namespace

DiarizerTimelineConfig::DiarizerTimelineConfig(
    std::optional<int> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, std::int64_t onsetPadFrames, std::int64_t offsetPadFrames,
    std::int64_t minFramesOn, std::int64_t minFramesOff, DiarizerActivityType activityType,
    std::optional<std::int64_t> maxStoredFrames, bool storeSegments)
    : numSpeakers(numSpeakers.value_or(1)), frameDurationSeconds(frameDurationSeconds.value_or(0.08f)),
      onsetThreshold(onsetThreshold), offsetThreshold(offsetThreshold), onsetPadFrames(onsetPadFrames),
      offsetPadFrames(offsetPadFrames), minFramesOn(minFramesOn), minFramesOff(minFramesOff),
      maxStoredFrames(maxStoredFrames), activityType(activityType), storeSegments(storeSegments) {
    validate();
}

DiarizerTimelineConfig
DiarizerTimelineConfig::withSeconds(std::optional<int> numSpeakers, std::optional<float> frameDurationSeconds,
                                    float onsetThreshold, float offsetThreshold, float onsetPadSeconds,
                                    float offsetPadSeconds, float minDurationOn, float minDurationOff,
                                    DiarizerActivityType activityType,
                                    std::optional<std::int64_t> maxStoredFrames, bool storeSegments) {
    const float frame = frameDurationSeconds.value_or(0.08f);
    requireUsableFrameDuration(frame);
    return DiarizerTimelineConfig(
        numSpeakers, frame, onsetThreshold, offsetThreshold,
        timelineLengthFromSeconds(onsetPadSeconds, frame, "DiarizerTimelineConfig.onsetPadSeconds"),
        timelineLengthFromSeconds(offsetPadSeconds, frame, "DiarizerTimelineConfig.offsetPadSeconds"),
        timelineLengthFromSeconds(minDurationOn, frame, "DiarizerTimelineConfig.minDurationOn"),
        timelineLengthFromSeconds(minDurationOff, frame, "DiarizerTimelineConfig.minDurationOff"),
        activityType, maxStoredFrames, storeSegments);
}

DiarizerTimelineConfig DiarizerTimelineConfig::defaultConfig(std::optional<int> numSpeakers,
                                                             std::optional<float> frameDurationSeconds) {
    return DiarizerTimelineConfig(numSpeakers, frameDurationSeconds);
}

DiarizerTimelineConfig DiarizerTimelineConfig::sortformerDefault() {
    return defaultConfig(4, 0.08f);
}

float DiarizerTimelineConfig::onsetPadSeconds() const {
    return frameDurationSeconds * static_cast<float>(onsetPadFrames);
}
float DiarizerTimelineConfig::offsetPadSeconds() const {
    return frameDurationSeconds * static_cast<float>(offsetPadFrames);
}
float DiarizerTimelineConfig::minDurationOn() const {
    return frameDurationSeconds * static_cast<float>(minFramesOn);
}
float DiarizerTimelineConfig::minDurationOff() const {
    return frameDurationSeconds * static_cast<float>(minFramesOff);
}

void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    onsetPadFrames =
        timelineLengthFromSeconds(seconds, frameDurationSeconds, "DiarizerTimelineConfig.onsetPadSeconds");
}

void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    offsetPadFrames =
        timelineLengthFromSeconds(seconds, frameDurationSeconds, "DiarizerTimelineConfig.offsetPadSeconds");
}

void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn =
        timelineLengthFromSeconds(seconds, frameDurationSeconds, "DiarizerTimelineConfig.minDurationOn");
}

void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff =
        timelineLengthFromSeconds(seconds, frameDurationSeconds, "DiarizerTimelineConfig.minDurationOff");
}

std::int64_t DiarizerTimelineConfig::framesFromSeconds(float seconds, float frameDurationSeconds,
                                                       const char *field) {
    requireUsableFrameDuration(frameDurationSeconds);
    if (!std::isfinite(seconds))
        refuseTimelineField(field, "must be finite");
    const float rounded = std::round(seconds / frameDurationSeconds); // halves away from zero
    // 2^63 is exact in single precision; every float below it in magnitude converts safely.
    constexpr float limit = 9223372036854775808.0f;
    if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit)
        refuseTimelineField(field, "gives a frame count beyond 64 bits");
    return static_cast<std::int64_t>(rounded);
}

void DiarizerTimelineConfig::validate() const {
    if (numSpeakers < 1)
        refuseTimelineField("DiarizerTimelineConfig.numSpeakers", "must be at least 1");
    requireUsableFrameDuration(frameDurationSeconds);
    if (onsetPadFrames < 0)
        refuseTimelineField("DiarizerTimelineConfig.onsetPadFrames", "must not be negative");
    if (offsetPadFrames < 0)
        refuseTimelineField("DiarizerTimelineConfig.offsetPadFrames", "must not be negative");
    if (minFramesOn < 0)
        refuseTimelineField("DiarizerTimelineConfig.minFramesOn", "must not be negative");
    if (minFramesOff < 0)
        refuseTimelineField("DiarizerTimelineConfig.minFramesOff", "must not be negative");
    if (maxStoredFrames && *maxStoredFrames < 0)
        refuseTimelineField("DiarizerTimelineConfig.maxStoredFrames", "must not be negative");
}

} // namespace DuzezorEduzu
