#include "DuzezorEduzu/VAD/VadSegmentationConfig.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

// Written so that NaN fails every check.
void require(bool condition, const char *what) {
    if (!condition)
        throw std::invalid_argument(std::string("VadSegmentationConfig: ") + what);
}

} // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit,
                                             std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration_(minSpeechDuration), minSilenceDuration_(minSilenceDuration),
      maxSpeechDuration_(maxSpeechDuration), speechPadding_(speechPadding),
      silenceThresholdForSplit_(silenceThresholdForSplit), negativeThreshold_(negativeThreshold),
      negativeThresholdOffset_(negativeThresholdOffset), minSilenceAtMaxSpeech_(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech_(useMaxPossibleSilenceAtMaxSpeech) {
    validate();
}

void VadSegmentationConfig::validate() const {
    const double minSpeechDuration = minSpeechDuration_, minSilenceDuration = minSilenceDuration_,
                 maxSpeechDuration = maxSpeechDuration_, speechPadding = speechPadding_,
                 minSilenceAtMaxSpeech = minSilenceAtMaxSpeech_;
    const float silenceThresholdForSplit = silenceThresholdForSplit_,
                negativeThresholdOffset = negativeThresholdOffset_;
    const std::optional<float> &negativeThreshold = negativeThreshold_;
    require(minSpeechDuration >= 0, "minSpeechDuration must be >= 0");
    require(minSilenceDuration >= 0, "minSilenceDuration must be >= 0");
    require(speechPadding >= 0, "speechPadding must be >= 0");
    require(minSilenceAtMaxSpeech >= 0, "minSilenceAtMaxSpeech must be >= 0");
    require(maxSpeechDuration > 0, "maxSpeechDuration must be > 0");
    require(silenceThresholdForSplit >= 0 && silenceThresholdForSplit <= 1,
            "silenceThresholdForSplit must be in 0...1");
    require(negativeThresholdOffset >= 0, "negativeThresholdOffset must be >= 0");
    require(!negativeThreshold || (*negativeThreshold >= 0 && *negativeThreshold <= 1),
            "negativeThreshold must be in 0...1");
}

const VadSegmentationConfig &VadSegmentationConfig::defaults() {
    static const VadSegmentationConfig value(0.15, 0.75, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true);
    return value;
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const {
    // NaN would pass through max() as a threshold every comparison fails; the infinities keep their
    // meaning (never speech, always speech).
    if (std::isnan(baseThreshold))
        throw std::invalid_argument("VadSegmentationConfig: baseThreshold is nan; it must be a number");
    if (negativeThreshold_)
        return *negativeThreshold_;
    return std::max(baseThreshold - negativeThresholdOffset_, 0.01f);
}

VadThresholds VadSegmentationConfig::thresholds(float defaultThreshold) const {
    if (std::isnan(defaultThreshold))
        throw std::invalid_argument("VadSegmentationConfig: defaultThreshold is nan; it must be a number");
    if (negativeThreshold_) {
        return {std::min(*negativeThreshold_ + negativeThresholdOffset_, 1.0f), *negativeThreshold_};
    }
    return {defaultThreshold, effectiveNegativeThreshold(defaultThreshold)};
}

} // namespace DuzezorEduzu
