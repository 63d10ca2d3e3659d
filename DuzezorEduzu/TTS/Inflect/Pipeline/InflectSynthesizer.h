#pragma once
#include "DuzezorEduzu/TTS/Inflect/InflectVariant.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLFeatureProvider;
}

namespace DuzezorEduzu {

class InflectModelStore;

// One chunk's token ids to 24 kHz samples: the encoder's prior and durations, a seeded latent drawn
// from the prior, and the decoder of the smallest frame bucket that holds it. Immutable; copies share
// the store and may run from any thread.
class InflectSynthesizer {
public:
    InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant);

    // Trimmed to the predicted length, faded in and out over 5 ms and clamped to [-1, 1]. Fails with
    // InflectError: inputProcessingFailed (token count, speed, durations), durationOverflow,
    // predictionFailed, notInitialized, and the store's loading errors.
    std::vector<float> synthesize(std::span<const int32_t> tokens, float noiseScale, float speed,
                                  uint64_t noiseSeed) const;

    // Frames per token: ceil(1/speed × exp(logw)) in single precision, negative taken as 0. Fails
    // with inputProcessingFailed when a duration is not finite; a total beyond 64 bits saturates.
    static std::vector<int64_t> durations(std::span<const float> logw, float speed);

    // An output's elements in row-major order, read through its strides, as single-precision values
    // (from 16-, 32- or 64-bit floats), read through the checked reader. predictionFailed for a missing
    // output, one of fewer than `minimumCount` values, a value that is not finite, or another data type.
    static std::vector<float> floats(const platform::coreml::MLFeatureProvider &output, const std::string &name,
                                     int64_t minimumCount = 0);

    // Linear fade-in and fade-out over 120 samples (half the length for shorter audio).
    static void edgeFade(std::vector<float> &samples);

    InflectVariant variant() const { return variant_; }

private:
    std::shared_ptr<InflectModelStore> store;
    InflectVariant variant_;
};

} // namespace DuzezorEduzu
