#pragma once
#include <optional>

namespace DuzezorEduzu {

// The speech threshold and the lower silence threshold that segmentation and streaming use.
struct VadThresholds {
    float speech = 0;
    float silence = 0;
};

// Settings of speech segmentation and streaming detection. Times are seconds; thresholds are
// probabilities. Only valid values can be built: the constructor throws std::invalid_argument
// for anything out of range (NaN included). The fields are read-only once built: a value changed after
// the check would reach segmentation unchecked (a negative padding shifts every segment).
class VadSegmentationConfig {
public:
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration, double maxSpeechDuration,
                          double speechPadding, float silenceThresholdForSplit,
                          std::optional<float> negativeThreshold, float negativeThresholdOffset,
                          double minSilenceAtMaxSpeech, bool useMaxPossibleSilenceAtMaxSpeech);

    // 0.15, 0.75, 14.0, 0.1, 0.3, absent, 0.15, 0.098, true; built once.
    static const VadSegmentationConfig &defaults();

    // The silence threshold that goes with `baseThreshold`: the explicit one when set, else
    // base - offset, never below 0.01.
    float effectiveNegativeThreshold(float baseThreshold) const;

    // Speech and silence thresholds for a detector whose threshold is `defaultThreshold`. An explicit
    // negativeThreshold fixes both (speech = it + offset, at most 1) and the detector's plays no part.
    VadThresholds thresholds(float defaultThreshold) const;

    double minSpeechDuration() const { return minSpeechDuration_; }
    double minSilenceDuration() const { return minSilenceDuration_; }
    // Positive infinity means unlimited.
    double maxSpeechDuration() const { return maxSpeechDuration_; }
    double speechPadding() const { return speechPadding_; }
    float silenceThresholdForSplit() const { return silenceThresholdForSplit_; }
    const std::optional<float> &negativeThreshold() const { return negativeThreshold_; }
    float negativeThresholdOffset() const { return negativeThresholdOffset_; }
    double minSilenceAtMaxSpeech() const { return minSilenceAtMaxSpeech_; }
    bool useMaxPossibleSilenceAtMaxSpeech() const { return useMaxPossibleSilenceAtMaxSpeech_; }

    bool operator==(const VadSegmentationConfig &) const = default;

private:
    // Throws std::invalid_argument naming the first field out of range.
    void validate() const;

    double minSpeechDuration_;
    double minSilenceDuration_;
    double maxSpeechDuration_;
    double speechPadding_;
    float silenceThresholdForSplit_;
    std::optional<float> negativeThreshold_;
    float negativeThresholdOffset_;
    double minSilenceAtMaxSpeech_;
    bool useMaxPossibleSilenceAtMaxSpeech_;
};

} // namespace DuzezorEduzu
