#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h"
#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"

#include <optional>

namespace DuzezorEduzu {

// Window geometry, confirmation rule and decoder settings of the sliding-window recogniser. A plain
// value: fixed once made; the `applying` helpers return changed copies.
class SlidingWindowAsrConfig {
public:
    // The batch model's one-pass limit: 15 s at 16 kHz.
    static constexpr int maximumWindowSamples = 240000;

    SlidingWindowAsrConfig(double chunkSeconds, double hypothesisChunkSeconds, double leftContextSeconds,
                           double rightContextSeconds, double minContextForConfirmation,
                           double confirmationThreshold, std::optional<TdtConfig> tdtConfig,
                           std::optional<Language> language);
    // 2 s of context on each side, 10 s before confirming; the hypothesis chunk is half the chunk, at
    // most 1 s.
    SlidingWindowAsrConfig(double confirmationThreshold, double chunkDuration);

    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);
    static const SlidingWindowAsrConfig &defaultPreset();
    static const SlidingWindowAsrConfig &streaming();

    double chunkSeconds() const { return chunkSeconds_; }
    double hypothesisChunkSeconds() const { return hypothesisChunkSeconds_; }
    double leftContextSeconds() const { return leftContextSeconds_; }
    double rightContextSeconds() const { return rightContextSeconds_; }
    double minContextForConfirmation() const { return minContextForConfirmation_; }
    double confirmationThreshold() const { return confirmationThreshold_; }
    const std::optional<TdtConfig> &tdtConfig() const { return tdtConfig_; }
    const std::optional<Language> &language() const { return language_; }

    // Each of the three parts truncated to whole samples on its own before they are added.
    long long windowSamples() const;
    // ASRConfig's defaults with this configuration's decoder settings (the default ones when absent).
    ASRConfig asrConfig() const;

    SlidingWindowAsrConfig applying(const TdtConfig &tdtConfig) const;
    SlidingWindowAsrConfig applying(std::optional<Language> language) const;

    // Throws SlidingWindowAsrError::invalidConfiguration when the window exceeds the model's input.
    void validate() const;

    bool operator==(const SlidingWindowAsrConfig &) const = default;

private:
    double chunkSeconds_;
    double hypothesisChunkSeconds_;
    double leftContextSeconds_;
    double rightContextSeconds_;
    double minContextForConfirmation_;
    double confirmationThreshold_;
    std::optional<TdtConfig> tdtConfig_;
    std::optional<Language> language_;
};

} // namespace DuzezorEduzu
