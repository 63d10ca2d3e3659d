#pragma once
#include <span>

#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"

namespace DuzezorEduzu {

// Reads samples the caller owns, without copying them; the caller keeps them alive while it is used.
class SpanAudioSampleSource : public AudioSampleSource {
public:
    explicit SpanAudioSampleSource(std::span<const float> samples) : samples_(samples) {}

    int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
    void copySamples(float *destination, int64_t offset, int64_t count) const override;
    const float *samplesInMemory() const override { return samples_.data(); }

private:
    std::span<const float> samples_;
};

} // namespace DuzezorEduzu
