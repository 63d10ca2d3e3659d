#pragma once
#include <complex>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/dsp/AlignedAllocator.h"

namespace platform::dsp {
class RealFFT;
}

namespace DuzezorEduzu {

// Log-mel spectrogram of 16 kHz mono audio: Hann window, Slaney mel filters and a DFT made once,
// work buffers reused by the flat computations.
class AudioMelSpectrogram {
public:
    enum class PaddingMode { center, prePadded };
    enum class LogFloorMode { additive, clamped };

    static constexpr float defaultPreemph = 0.97f;

    struct Result {
        // One batch element holding nMels rows of per-frame values.
        std::vector<std::vector<std::vector<float>>> mel;
        int melLength = 0;
    };

    struct FlatResult {
        std::vector<float> mel;
        int melLength = 0;
        int numFrames = 0;
    };

    explicit AudioMelSpectrogram(int sampleRate = 16000, int nMels = 128, int nFFT = 512, int hopLength = 160,
                                 int winLength = 400, float preemph = defaultPreemph, int padTo = 1,
                                 float logFloor = 5.9604645e-08f,
                                 LogFloorMode logFloorMode = LogFloorMode::additive,
                                 bool windowPeriodic = false);
    ~AudioMelSpectrogram();
    AudioMelSpectrogram(const AudioMelSpectrogram &) = delete;
    AudioMelSpectrogram &operator=(const AudioMelSpectrogram &) = delete;

    // Simple path: no pre-emphasis, no padding, window at the start of each DFT frame.
    Result compute(const std::vector<float> &audio) const;

    // Mel-major flat output with centre padding and pre-emphasis carried over from lastAudioSample.
    FlatResult computeFlat(std::span<const float> audio, float lastAudioSample);

    // Frame-major flat output.
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                     PaddingMode paddingMode, std::optional<int> expectedFrameCount);
    FlatResult computeFlatTransposed(std::span<const float> audio, float lastAudioSample);
    // The same frames written into `mel` (resized, its storage reused); returns melLength. Without
    // padding or pre-emphasis the samples are read in place, so a streaming caller allocates nothing.
    int computeFlatTransposed(std::span<const float> audio, float lastAudioSample, PaddingMode paddingMode,
                              std::optional<int> expectedFrameCount, std::vector<float> &mel);

    std::vector<std::vector<float>> getFilterbank() const { return melFilterbank_; }
    std::vector<float> getHannWindow() const { return {hannWindow_.begin(), hannWindow_.end()}; }

    int sampleRate() const { return sampleRate_; }
    int nFFT() const { return nFFT_; }
    int hopLength() const { return hopLength_; }
    int winLength() const { return winLength_; }
    int nMels() const { return nMels_; }
    int padTo() const { return padTo_; }
    float fMin() const { return fMin_; }
    float fMax() const { return fMax_; }
    float preemph() const { return preemph_; }
    float logFloor() const { return logFloor_; }
    LogFloorMode logFloorMode() const { return logFloorMode_; }
    bool windowPeriodic() const { return windowPeriodic_; }

    // Slaney mel scale in single precision.
    static float hzToMel(float hz);
    static float melToHz(float mel);

private:
    // Shared by both flat layouts: writes band m of frame t at out[t * frameStride + m * bandStride].
    void computeFrames(std::span<const float> signal, long long frameCount, float *out, long long frameStride,
                       long long bandStride);
    void powerSpectrum(const float *frame, std::complex<float> *spectrum, float *power) const;
    float logOf(float energy) const;
    FlatResult emptyResult() const;
    // Fills `signal` with the audio between `pad` zeros on each side, pre-emphasised when asked.
    void preemphasised(std::span<const float> audio, float lastAudioSample, std::size_t pad,
                       bool applyPreemph, std::vector<float> &signal) const;
    void releaseLargeSignal();

    int sampleRate_;
    int nFFT_;
    int hopLength_;
    int winLength_;
    float fMin_;
    float fMax_;
    float preemph_;
    float logFloor_;
    LogFloorMode logFloorMode_;
    int nMels_;
    int padTo_;
    bool windowPeriodic_;

    int nBins_;
    platform::dsp::AlignedVector<float> hannWindow_;
    std::vector<std::vector<float>> melFilterbank_;
    std::vector<float> melFilterbankFlat_;
    // The non-zero span [bandBegin_, bandEnd_) of each filter row: the zeros outside add nothing.
    std::vector<int> bandBegin_;
    std::vector<int> bandEnd_;
    std::unique_ptr<platform::dsp::RealFFT> fft_;

    std::mutex workMutex_; // the flat paths share the work buffers
    platform::dsp::AlignedVector<float> frame_;
    platform::dsp::AlignedVector<std::complex<float>> spectrum_;
    std::vector<float> framePower_;    // the power of a block of frames, frame by frame
    std::vector<float> blockPower_;    // the same, bin by bin, frames side by side
    std::vector<float> blockEnergies_; // their band energies, band by band
    std::vector<float> signal_; // the padded audio of the current call, kept to spare an allocation per call
};

} // namespace DuzezorEduzu
