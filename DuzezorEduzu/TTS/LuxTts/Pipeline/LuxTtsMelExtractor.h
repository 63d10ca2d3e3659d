#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform::dsp {
class RealFFT;
}

namespace DuzezorEduzu {

// Log-mel frames of a 24 kHz voice prompt: reflect padding of half a frame, a periodic Hann window, an
// unscaled 1024-point transform every 256 samples, magnitudes through 100 HTK triangles (no area
// normalisation), a floor of 1e-7 and the natural log. One extractor serves one caller at a time.
class LuxTtsMelExtractor {
public:
    LuxTtsMelExtractor();
    ~LuxTtsMelExtractor();
    LuxTtsMelExtractor(const LuxTtsMelExtractor &) = delete;
    LuxTtsMelExtractor &operator=(const LuxTtsMelExtractor &) = delete;

    static int frameCount(int sampleCount) {
        // In 64 bits: near INT_MAX the rounding term would overflow; no samples make no frames.
        return static_cast<int>((std::max<int64_t>(sampleCount, 0) + 128) / 256);
    }

    // Frames in time order, 100 values each; none for fewer than 128 samples. Every finite sample gives
    // finite frames: a frame far beyond full scale is analysed scaled down (LoudFrames.h).
    std::vector<std::vector<float>> extract(std::span<const float> audio) const;

    static std::vector<float> periodicHannWindow(int length);
    // nMels rows of nFFT / 2 + 1 weights, computed in double precision.
    static std::vector<float> htkMelFilterbank(int nFFT, int nMels, int sampleRate);

    const int nFFT = 1024;
    const int hop = 256;
    const int nMels = 100;
    const int sampleRate = 24000;

private:
    // Built once per process and shared.
    const std::vector<float> &hannWindow_;
    const std::vector<float> &melFilterbankFlat_;
    std::unique_ptr<platform::dsp::RealFFT> fftSetup_;
};

} // namespace DuzezorEduzu
