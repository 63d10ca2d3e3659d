#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace DuzezorEduzu {

namespace {

// Truncated toward zero, as each context part is counted on its own. A value that is not a number
// counts as nothing and an infinite one as far too long, rather than converting out of range.
long long slidingWholeSamples(double seconds) {
    const double samples = seconds * 16000.0;
    if (std::isnan(samples))
        return 0;
    return static_cast<long long>(std::trunc(std::clamp(samples, -1e15, 1e15)));
}

} // namespace

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds,
                                               double leftContextSeconds, double rightContextSeconds,
                                               double minContextForConfirmation, double confirmationThreshold,
                                               std::optional<TdtConfig> tdtConfig,
                                               std::optional<Language> language)
    : chunkSeconds_(chunkSeconds), hypothesisChunkSeconds_(hypothesisChunkSeconds),
      leftContextSeconds_(leftContextSeconds), rightContextSeconds_(rightContextSeconds),
      minContextForConfirmation_(minContextForConfirmation), confirmationThreshold_(confirmationThreshold),
      tdtConfig_(std::move(tdtConfig)), language_(language) {}

SlidingWindowAsrConfig::SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration)
    : SlidingWindowAsrConfig(chunkDuration, 1.0, 2.0, 2.0, 10.0, confirmationThreshold, std::nullopt,
                             std::nullopt) {
    const double half = chunkDuration * 0.5;
    hypothesisChunkSeconds_ = std::isnan(half) ? 1.0 : std::min(half, 1.0);
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration, double confirmationThreshold) {
    return SlidingWindowAsrConfig(confirmationThreshold, chunkDuration);
}

const SlidingWindowAsrConfig &SlidingWindowAsrConfig::defaultPreset() {
    static const SlidingWindowAsrConfig preset(11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt, std::nullopt);
    return preset;
}

const SlidingWindowAsrConfig &SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig preset(11.0, 1.0, 2.0, 2.0, 10.0, 0.8, std::nullopt, std::nullopt);
    return preset;
}

long long SlidingWindowAsrConfig::windowSamples() const {
    return slidingWholeSamples(leftContextSeconds_) + slidingWholeSamples(chunkSeconds_) +
           slidingWholeSamples(rightContextSeconds_);
}

ASRConfig SlidingWindowAsrConfig::asrConfig() const {
    ASRConfig config = ASRConfig::defaults();
    config.tdtConfig = tdtConfig_.value_or(TdtConfig::defaults());
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig &tdtConfig) const {
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig_ = tdtConfig;
    return copy;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(std::optional<Language> language) const {
    SlidingWindowAsrConfig copy = *this;
    copy.language_ = language;
    return copy;
}

void SlidingWindowAsrConfig::validate() const {
    const long long samples = windowSamples();
    if (samples <= maximumWindowSamples)
        return;
    const double total = chunkSeconds_ + leftContextSeconds_ + rightContextSeconds_;
    throw SlidingWindowAsrError::invalidConfiguration(
        "leftContextSeconds + chunkSeconds + rightContextSeconds = " + StringUtils::formatDecimal(total) +
        "s (" + std::to_string(samples) + " samples) exceeds the model's maximum input of " +
        "15.0s (240000 samples at 16 kHz)");
}

} // namespace DuzezorEduzu
