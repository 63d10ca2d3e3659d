#pragma once
#include <vector>

#include "DuzezorEduzu/Shared/Audio/AudioSampleSource.h"

namespace DuzezorEduzu {

class ArrayAudioSampleSource : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples_(std::move(samples)) {}

    const std::vector<float> &samples() const { return samples_; }
    int64_t sampleCount() const override { return static_cast<int64_t>(samples_.size()); }
    void copySamples(float *destination, int64_t offset, int64_t count) const override;
    const float *samplesInMemory() const override { return samples_.data(); }

private:
    std::vector<float> samples_;
};

} // namespace DuzezorEduzu
