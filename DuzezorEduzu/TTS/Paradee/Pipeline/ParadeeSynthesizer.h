#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
class MLModel;
} // namespace platform::coreml

// One piece's phoneme ids to 24 kHz samples with the two Paradee models: the text model's durations
// and features, repeated over each id's frames, and the acoustic model fed with seeded noise. No
// state; any number of calls may run at once.
namespace DuzezorEduzu::ParadeeSynthesizer {

// The samples as the acoustic model gives them. Fails with ParadeeError: inputProcessingFailed (id
// count, speed), predictionFailed, durationOverflow.
std::vector<float> synthesize(std::span<const int32_t> inputIds, float speed, uint64_t noiseSeed,
                              const platform::coreml::MLModel &text, const platform::coreml::MLModel &acoustic);

// round(D / speed), ties to even, at least 1 per id; a quotient beyond 64 bits saturates.
// predictionFailed when a duration is NaN or infinite.
std::vector<int64_t> frameCounts(std::span<const float> durations, float speed);

// Channel-major values over ids (C × n) to channel-major values over frames (C × sum of counts).
std::vector<float> expand(std::span<const float> values, int channels, std::span<const int64_t> counts);

// An output whose shape ends in `time` and holds channels × time float32 values, read through its
// strides into a channel-major list. predictionFailed when missing, of another type or shape.
std::vector<float> readChannelsByTime(const platform::coreml::MLFeatureProvider &output, const std::string &name,
                                      int channels, int64_t time);

} // namespace DuzezorEduzu::ParadeeSynthesizer
