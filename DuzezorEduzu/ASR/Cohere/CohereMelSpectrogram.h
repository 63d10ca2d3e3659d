#pragma once
#include "platform/dsp/RealFFT.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The Cohere log-mel front end: pre-emphasis, zero centring, a padded Hann window, |DFT|^magPower,
// a Slaney-normalised mel bank, ln(guard + x), per-band normalisation over the valid frames, and
// zeros past them. Immutable after construction; compute() may run on several threads at once.
class CohereMelSpectrogram {
public:
    // Every field is the caller's choice: the library offers no defaults.
    struct Config {
        int64_t sampleRate;
        int64_t winLength;
        int64_t hopLength; // at least 1
        int64_t nMels;
        float fMin;
        float fMax;
        float preemph; // 0: no pre-emphasis
        float magPower;
        float logZeroGuard;
        float cmvnEpsilon;
    };

    struct Output {
        std::vector<std::vector<float>> mel; // nMels rows of F frames
        int64_t validFrames = 0;
    };

    // Fails with CohereAsrError::invalidInput for a hop below 1, a negative size, a window above 2^24
    // samples, a filter bank above 2^28 weights or a setting that is not a finite number, and with a
    // runtime error naming the size when no FFT can be set up.
    explicit CohereMelSpectrogram(const Config &config);

    const Config &config() const { return config_; }
    int64_t nFFT() const { return nFFT_; }
    const std::vector<float> &paddedWindow() const { return paddedWindow_; }
    const std::vector<std::vector<float>> &melFilter() const { return melFilter_; }

    int64_t validFrameCount(int64_t samples) const;
    Output compute(const std::vector<float> &audio) const;

    // The features padded with zeros or cut to `fixedFrames`, and validFrames held in [0, fixedFrames].
    // A negative `fixedFrames`, or one that makes the bands hold more than 2^28 values, is refused by name.
    static std::pair<std::vector<std::vector<float>>, int64_t>
    padOrTruncate(std::vector<std::vector<float>> mel, int64_t validFrames, int64_t fixedFrames);

    // nMels rows of nFFT / 2 + 1 weights. Refused by name: a rate, size or band count below 1, a bank past
    // 2^28 values, a band edge that is not finite.
    static std::vector<std::vector<float>> slaneyFilterBank(int64_t sampleRate, int64_t nFFT, int64_t nMels,
                                                            float fMin, float fMax);

private:
    Config config_;
    int64_t nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    // The bank as one row per band, and per band the bins [begin, end) outside which its weights are all
    // zero: the shape the shared banded product reads.
    std::vector<float> melFilterFlat_;
    std::vector<int> bandBegin_;
    std::vector<int> bandEnd_;
    std::unique_ptr<platform::dsp::RealFFT> fft_;
};

} // namespace DuzezorEduzu
