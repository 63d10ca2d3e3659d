#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace platform::audio {

// Band-limited mono float resampler (libswresample with the SoX engine at very high precision).
// Feed blocks in order with `process`; `flush` drains the filter's tail at the end.
class Resampler {
public:
    // Rates are rounded to whole hertz; throws AudioError(resamplerFailed) when they are unusable.
    Resampler(double inputRate, double outputRate);
    ~Resampler();
    Resampler(const Resampler &) = delete;
    Resampler &operator=(const Resampler &) = delete;

    void process(const float *input, size_t count, std::vector<float> &output);
    void flush(std::vector<float> &output);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::audio
