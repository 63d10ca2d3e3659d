#pragma once
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace platform::dsp {
class RealFFT;
}

namespace DuzezorEduzu {

// The reference recording's normalised log-mel spectrogram for the style encoder: reflect-padded
// frames under a periodic Hann window, the power spectrum through unnormalised HTK triangles, then
// (ln(logEps + power) - mean) / std. Nothing changes after construction, so compute() may run on
// several threads at once.
class StyleTTS2MelExtractor {
public:
    struct Result {
        std::vector<float> mel; // nMels x frames, band-major: (band m, frame t) at m * frames + t
        int frames = 0;
    };

    // The filter bank spans 0 to filterSampleRate / 2 whatever the rate of the audio given later.
    // Throws std::invalid_argument unless nFFT >= winLength >= 0, nFFT >= 1, hopLength >= 1 and
    // nMels >= 0.
    StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels, int filterSampleRate, float mean,
                          float std, float logEpsilon);
    ~StyleTTS2MelExtractor();
    StyleTTS2MelExtractor(const StyleTTS2MelExtractor &) = delete;
    StyleTTS2MelExtractor &operator=(const StyleTTS2MelExtractor &) = delete;

    // Every finite sample gives finite values: a frame far beyond full scale is analysed scaled down
    // (LoudFrames.h).
    Result compute(std::span<const float> audio) const;

    // nFFT values: a periodic Hann window of winLength points centred in nFFT zeros.
    static std::vector<float> hannWindowPadded(int winLength, int nFFT);
    // nMels rows of nFFT / 2 + 1 weights, row after row, in single precision.
    static std::vector<float> htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin, float fMax);
    // Mirror padding without repeating the edge sample; indices are clamped for short inputs.
    static std::vector<float> reflectPad(std::span<const float> x, std::size_t pad);

    const std::vector<float> &window() const { return window_; }
    const std::vector<float> &melFilterbankFlat() const { return melFilterbankFlat_; }
    int nFreqBins() const { return nFreqBins_; }

private:
    int nFFT_;
    int winLength_;
    int hopLength_;
    int nMels_;
    float mean_;
    float std_;
    float logEps_;
    std::vector<float> window_;
    std::vector<float> melFilterbankFlat_;
    int nFreqBins_;
    // Each band's non-zero weights lie in [bandBegin_[m], bandEnd_[m]); the zeros outside add nothing.
    std::vector<int> bandBegin_;
    std::vector<int> bandEnd_;
    // Absent when the platform gives no transform; the spectra then stay zero.
    std::unique_ptr<platform::dsp::RealFFT> fftSetup_;
};

} // namespace DuzezorEduzu
