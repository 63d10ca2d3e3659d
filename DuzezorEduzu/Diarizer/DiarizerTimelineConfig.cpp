#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

// Refusals name the field, its value and what it had to be; the family's error is invalid_argument.
platform::sys::NumberCheck timelineCheck(std::string source = "DiarizerTimelineConfig") {
    return platform::sys::NumberCheck(
        std::move(source), [](const std::string &message) { throw std::invalid_argument(message); });
}

// "Type.field" as the check's source and the field's own name.
std::pair<std::string, std::string> timelineQualifiedField(std::string_view field) {
    const auto dot = field.find('.');
    if (dot == std::string_view::npos)
        return {"DiarizerTimelineConfig", std::string(field)};
    return {std::string(field.substr(0, dot)), std::string(field.substr(dot + 1))};
}

void requireUsableFrameDuration(float frameDurationSeconds) {
    timelineCheck().positive(frameDurationSeconds, "frameDurationSeconds");
}

// Pads and minimum lengths are added to each other and to frame indices; this bound keeps every such
// sum within 64 bits (2^60 frames of 1 ms are still 36 million years).
constexpr std::int64_t timelineFrameLengthLimit = std::int64_t{1} << 60;

// Speaker slots a timeline holds at most; far more than any diarizer's output has columns for.
constexpr std::int64_t timelineSpeakerSlotLimit = std::int64_t{1} << 16;

// A pad or minimum length given in seconds: a whole, non-negative frame count.
std::int64_t timelineLengthFromSeconds(float seconds, float frameDurationSeconds, const std::string &field) {
    const auto frames =
        DiarizerTimelineConfig::framesFromSeconds(seconds, frameDurationSeconds, field.c_str());
    if (frames < 0 || frames > timelineFrameLengthLimit) {
        const auto [source, name] = timelineQualifiedField(field);
        timelineCheck(source).refuse(
            name, platform::sys::numberText(seconds),
            frames < 0 ? "at least 0 seconds"
                       : "at most " + platform::sys::numberText(timelineFrameLengthLimit) + " frames long");
    }
    return frames;
}

} // namespace

DiarizerTimelineConfig::DiarizerTimelineConfig(
    std::optional<int> numSpeakers, std::optional<float> frameDurationSeconds, float onsetThreshold,
    float offsetThreshold, std::int64_t onsetPadFrames, std::int64_t offsetPadFrames,
    std::int64_t minFramesOn, std::int64_t minFramesOff, DiarizerActivityType activityType,
    std::optional<std::int64_t> maxStoredFrames, bool storeSegments)
    : numSpeakers_(numSpeakers.value_or(1)), frameDurationSeconds_(frameDurationSeconds.value_or(0.08f)),
      onsetThreshold_(onsetThreshold), offsetThreshold_(offsetThreshold), onsetPadFrames_(onsetPadFrames),
      offsetPadFrames_(offsetPadFrames), minFramesOn_(minFramesOn), minFramesOff_(minFramesOff),
      maxStoredFrames_(maxStoredFrames), activityType_(activityType), storeSegments_(storeSegments) {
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
    return frameDurationSeconds_ * static_cast<float>(onsetPadFrames_);
}
float DiarizerTimelineConfig::offsetPadSeconds() const {
    return frameDurationSeconds_ * static_cast<float>(offsetPadFrames_);
}
float DiarizerTimelineConfig::minDurationOn() const {
    return frameDurationSeconds_ * static_cast<float>(minFramesOn_);
}
float DiarizerTimelineConfig::minDurationOff() const {
    return frameDurationSeconds_ * static_cast<float>(minFramesOff_);
}

void DiarizerTimelineConfig::setNumSpeakers(int value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.numSpeakers_ = value; });
}
void DiarizerTimelineConfig::setFrameDurationSeconds(float value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.frameDurationSeconds_ = value; });
}
void DiarizerTimelineConfig::setOnsetThreshold(float value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.onsetThreshold_ = value; });
}
void DiarizerTimelineConfig::setOffsetThreshold(float value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.offsetThreshold_ = value; });
}
void DiarizerTimelineConfig::setOnsetPadFrames(std::int64_t value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.onsetPadFrames_ = value; });
}
void DiarizerTimelineConfig::setOffsetPadFrames(std::int64_t value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.offsetPadFrames_ = value; });
}
void DiarizerTimelineConfig::setMinFramesOn(std::int64_t value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.minFramesOn_ = value; });
}
void DiarizerTimelineConfig::setMinFramesOff(std::int64_t value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.minFramesOff_ = value; });
}
void DiarizerTimelineConfig::setMaxStoredFrames(std::optional<std::int64_t> value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.maxStoredFrames_ = value; });
}
void DiarizerTimelineConfig::setActivityType(DiarizerActivityType value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.activityType_ = value; });
}
void DiarizerTimelineConfig::setStoreSegments(bool value) {
    checkedChange([&](DiarizerTimelineConfig &next) { next.storeSegments_ = value; });
}

void DiarizerTimelineConfig::setOnsetPadSeconds(float seconds) {
    const std::int64_t frames =
        timelineLengthFromSeconds(seconds, frameDurationSeconds_, "DiarizerTimelineConfig.onsetPadSeconds");
    checkedChange([&](DiarizerTimelineConfig &next) { next.onsetPadFrames_ = frames; });
}

void DiarizerTimelineConfig::setOffsetPadSeconds(float seconds) {
    const std::int64_t frames =
        timelineLengthFromSeconds(seconds, frameDurationSeconds_, "DiarizerTimelineConfig.offsetPadSeconds");
    checkedChange([&](DiarizerTimelineConfig &next) { next.offsetPadFrames_ = frames; });
}

void DiarizerTimelineConfig::setMinDurationOn(float seconds) {
    minFramesOn_ =
        timelineLengthFromSeconds(seconds, frameDurationSeconds_, "DiarizerTimelineConfig.minDurationOn");
}

void DiarizerTimelineConfig::setMinDurationOff(float seconds) {
    minFramesOff_ =
        timelineLengthFromSeconds(seconds, frameDurationSeconds_, "DiarizerTimelineConfig.minDurationOff");
}

std::int64_t DiarizerTimelineConfig::framesFromSeconds(float seconds, float frameDurationSeconds,
                                                       const char *field) {
    requireUsableFrameDuration(frameDurationSeconds);
    const auto [source, name] = timelineQualifiedField(field);
    const auto check = timelineCheck(source);
    check.finite(seconds, name);
    const float rounded = std::round(seconds / frameDurationSeconds); // halves away from zero
    // 2^63 is exact in single precision; every float below it in magnitude converts safely.
    constexpr float limit = 9223372036854775808.0f;
    if (!std::isfinite(rounded) || rounded >= limit || rounded < -limit)
        check.refuse(name, platform::sys::numberText(seconds), "a frame count within 64 bits");
    return static_cast<std::int64_t>(rounded);
}

void DiarizerTimelineConfig::validate() const {
    const auto check = timelineCheck();
    // A scratch per slot is made with the timeline: INT_MAX slots asked for 137 GB before a frame came.
    check.inRange<std::int64_t>(numSpeakers_, 1, timelineSpeakerSlotLimit, "numSpeakers");
    check.positive(frameDurationSeconds_, "frameDurationSeconds");
    // A NaN threshold would leave every slot silent (or speaking) and the timeline empty without a word.
    check.finite(onsetThreshold_, "onsetThreshold");
    check.finite(offsetThreshold_, "offsetThreshold");
    check.inRange<std::int64_t>(onsetPadFrames_, 0, timelineFrameLengthLimit, "onsetPadFrames");
    check.inRange<std::int64_t>(offsetPadFrames_, 0, timelineFrameLengthLimit, "offsetPadFrames");
    check.inRange<std::int64_t>(minFramesOn_, 0, timelineFrameLengthLimit, "minFramesOn");
    check.inRange<std::int64_t>(minFramesOff_, 0, timelineFrameLengthLimit, "minFramesOff");
    if (maxStoredFrames_)
        check.atLeast<std::int64_t>(*maxStoredFrames_, 0, "maxStoredFrames");
}

} // namespace DuzezorEduzu
