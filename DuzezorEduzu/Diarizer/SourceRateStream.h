#pragma once
#include <optional>
#include <span>
#include <vector>

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"

namespace DuzezorEduzu {

// A streaming diarizer's intake at the caller's rate: every buffer of a session goes through one
// resampler, so buffer edges neither click nor lose or gain a fraction of a sample each (which drifts
// the timeline by seconds over a long meeting). The resampler holds its last few milliseconds back
// until a later buffer or finish(). Samples without a rate, or at the target rate, end the open
// resampler first (its tail leads them). Not locked: its owner's lock guards it.
class SourceRateStream {
public:
    explicit SourceRateStream(double targetSampleRate);

    // The samples ready at the target rate. An invalid rate is refused
    // (AudioConverterError::failedToCreateSourceFormat) before anything changes.
    std::vector<float> convert(std::span<const float> samples, std::optional<double> sourceSampleRate);
    // The open resampler's tail; the next buffer starts afresh.
    std::vector<float> finish();
    // Drops the open resampler and its tail: a new session.
    void reset();

private:
    AudioConverter converter_;
    AudioConverter::Stream stream_{converter_};
};

} // namespace DuzezorEduzu
