#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "DuzezorEduzu/Shared/Audio/MelFrontEndSizes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/dsp/RealFFT.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {
constexpr float kMelBreak = 15.000001f; // 1000 / (200/3) in single precision
constexpr float kHzPerMelLinear = 66.666664f;
constexpr float kLogStep = 0.068751775f; // ln(6.4) / 27
constexpr float kTwoPi = 6.283185f;
constexpr int kFrameBlock = 16; // frames whose band sums share vector lanes

// Every flat layout divides by the band count, so a spectrogram without bands cannot exist.
int checkedMelCount(int nMels) {
    if (nMels <= 0)
        throw std::invalid_argument("AudioMelSpectrogram: nMels must be at least 1, got " +
                                    std::to_string(nMels));
    return nMels;
}

// Every call pads its frames to a multiple of padTo: past this bound a setting only allocates. Pre-emphasis
// above 1 and a log floor that is not positive give infinite values (an overflowing difference, or the log
// of a silent band).
constexpr int kMaxPadTo = 1 << 16;

void checkSpectrogramSettings(int nMels, int nFFT, float preemph, int padTo, float logFloor) {
    const platform::sys::NumberCheck check("AudioMelSpectrogram",
                                           [](const std::string &message) { throw std::invalid_argument(message); });
    checkMelFrontEndSizes(check, nMels, nFFT);
    check.inRange(preemph, 0.0f, 1.0f, "preemph");
    check.atMost(padTo, kMaxPadTo, "padTo");
    if (!(std::isfinite(logFloor) && logFloor > 0.0f))
        check.refuse("logFloor", platform::sys::numberText(logFloor), "finite and above 0");
}

platform::dsp::AlignedVector<float> hannWindow(int length, bool periodic) {
    platform::dsp::AlignedVector<float> w(static_cast<std::size_t>(std::max(length, 0)));
    const int denominator = periodic ? length : length - 1;
    if (length == 1 && denominator == 0) {
        // A one-point symmetric window would divide by zero; pass the sample through.
        w[0] = 1.0f;
        return w;
    }
    for (int i = 0; i < length; ++i)
        w[i] = 0.5f * (1.0f - std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(denominator)));
    return w;
}
} // namespace

float AudioMelSpectrogram::hzToMel(float hz) {
    if (!std::isfinite(hz))
        throw std::invalid_argument("AudioMelSpectrogram::hzToMel: hz is " + std::to_string(hz) +
                                    "; it must be finite");
    if (hz < 1000.0f)
        return hz / kHzPerMelLinear;
    return kMelBreak + std::log(hz / 1000.0f) / kLogStep;
}

float AudioMelSpectrogram::melToHz(float mel) {
    const float hz = mel < kMelBreak ? mel * kHzPerMelLinear : 1000.0f * std::exp(kLogStep * (mel - kMelBreak));
    // Above about 1290 mel the frequency passes the float range.
    if (!std::isfinite(hz))
        throw std::invalid_argument("AudioMelSpectrogram::melToHz: mel is " + std::to_string(mel) +
                                    "; it must give a finite frequency");
    return hz;
}

namespace {

// A finite last sample or audio can still overflow in the pre-emphasis or the power: the values are
// checked as they come out, in the precision they are handed on in.
void requireFiniteMel(std::span<const float> mel, float lastAudioSample) {
    for (const float value : mel)
        if (!std::isfinite(value))
            throw std::invalid_argument("AudioMelSpectrogram: the audio, after lastAudioSample " +
                                        std::to_string(lastAudioSample) +
                                        ", gives a mel value that is not finite");
}

void requireFiniteMel(const std::vector<std::vector<float>> &bands) {
    for (const auto &band : bands)
        for (const float value : band)
            if (!std::isfinite(value))
                throw std::invalid_argument("AudioMelSpectrogram: the audio gives a mel value that is not finite");
}

} // namespace

AudioMelSpectrogram::AudioMelSpectrogram(int sampleRate, int nMels, int nFFT, int hopLength, int winLength,
                                         float preemph, int padTo, float logFloor, LogFloorMode logFloorMode,
                                         bool windowPeriodic)
    // Out-of-range sizes would divide by zero or write outside the frame; keep them in range.
    : sampleRate_(std::max(sampleRate, 1)), nFFT_(std::max(nFFT, 0)), hopLength_(std::max(hopLength, 1)),
      winLength_(std::clamp(winLength, 0, std::max(nFFT, 0))), fMin_(0.0f),
      fMax_(static_cast<float>(std::max(sampleRate, 1)) * 0.5f), preemph_(preemph), logFloor_(logFloor),
      logFloorMode_(logFloorMode), nMels_(checkedMelCount(nMels)), padTo_(padTo < 2 ? 1 : padTo),
      windowPeriodic_(windowPeriodic), nBins_(std::max(nFFT, 0) / 2 + 1) {
    checkSpectrogramSettings(nMels_, nFFT, preemph, padTo, logFloor);
    hannWindow_ = hannWindow(winLength_, windowPeriodic_);

    const float melMin = hzToMel(fMin_);
    const float melMax = hzToMel(fMax_);
    std::vector<float> edgesHz(static_cast<std::size_t>(nMels_) + 2);
    for (int i = 0; i < nMels_ + 2; ++i) {
        const float mel = melMin + (melMax - melMin) * static_cast<float>(i) / static_cast<float>(nMels_ + 1);
        edgesHz[i] = melToHz(mel);
    }
    std::vector<float> binHz(nBins_);
    for (int j = 0; j < nBins_; ++j)
        binHz[j] = nFFT_ == 0
                       ? 0.0f
                       : static_cast<float>(sampleRate_) * static_cast<float>(j) / static_cast<float>(nFFT_);

    melFilterbank_.assign(nMels_, std::vector<float>(nBins_, 0.0f));
    bandBegin_.assign(nMels_, 0);
    bandEnd_.assign(nMels_, 0);
    for (int m = 0; m < nMels_; ++m) {
        const float left = edgesHz[m];
        const float centre = edgesHz[m + 1];
        const float right = edgesHz[m + 2];
        const float scale = 2.0f / (right - left);
        auto &row = melFilterbank_[m];
        for (int j = 0; j < nBins_; ++j) {
            const float f = binHz[j];
            if (left <= f && f < centre)
                row[j] = scale * (f - left) / (centre - left);
            else if (centre <= f && f <= right)
                row[j] = scale * (right - f) / (right - centre);
        }
        int first = 0;
        while (first < nBins_ && row[first] == 0.0f)
            ++first;
        int end = nBins_;
        while (end > first && row[end - 1] == 0.0f)
            --end;
        bandBegin_[m] = first;
        bandEnd_[m] = end;
    }
    melFilterbankFlat_.reserve(static_cast<std::size_t>(nMels_) * nBins_);
    for (const auto &row : melFilterbank_)
        melFilterbankFlat_.insert(melFilterbankFlat_.end(), row.begin(), row.end());

    fft_ = std::make_unique<platform::dsp::RealFFT>(static_cast<std::size_t>(nFFT_));
    frame_.assign(nFFT_, 0.0f);
    spectrum_.assign(nBins_, {});
    framePower_.assign(static_cast<std::size_t>(nBins_) * kFrameBlock, 0.0f);
    blockPower_.assign(static_cast<std::size_t>(nBins_) * kFrameBlock, 0.0f);
    blockEnergies_.assign(static_cast<std::size_t>(nMels_) * kFrameBlock, 0.0f);
}

AudioMelSpectrogram::~AudioMelSpectrogram() = default;

void AudioMelSpectrogram::powerSpectrum(const float *frame, std::complex<float> *spectrum,
                                        float *power) const {
    if (!fft_->forward(frame, spectrum)) {
        std::fill(power, power + nBins_, 0.0f);
        return;
    }
    platform::dsp::squaredMagnitudes(spectrum, power, nBins_);
}

float AudioMelSpectrogram::logOf(float energy) const {
    if (logFloorMode_ == LogFloorMode::additive)
        return std::log(energy + logFloor_);
    return std::log(std::max(energy, logFloor_));
}

AudioMelSpectrogram::Result AudioMelSpectrogram::compute(const std::vector<float> &audio) const {
    Result result;
    const long long count = static_cast<long long>(audio.size());
    const long long frames = (count - winLength_) / hopLength_ + 1;
    if (frames < 1)
        return result;
    result.mel.assign(1, std::vector<std::vector<float>>(nMels_, std::vector<float>(frames, 0.0f)));
    result.melLength = static_cast<int>(frames);
    for (long long t = 0; t < frames; ++t) {
        platform::dsp::AlignedVector<float> buffer(nFFT_, 0.0f);
        platform::dsp::AlignedVector<std::complex<float>> spectrum(nBins_);
        std::vector<float> power(nBins_);
        for (int j = 0; j < winLength_; ++j) {
            const long long index = t * hopLength_ + j;
            if (index < count)
                buffer[j] = audio[index] * hannWindow_[j];
        }
        powerSpectrum(buffer.data(), spectrum.data(), power.data());
        for (int m = 0; m < nMels_; ++m) {
            const float *weights = melFilterbankFlat_.data() + static_cast<std::size_t>(m) * nBins_;
            float sum = 0.0f;
            for (int k = 0; k < nBins_; ++k)
                sum += weights[k] * power[k];
            result.mel[0][m][t] = logOf(sum);
        }
    }
    requireFiniteMel(result.mel[0]);
    return result;
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::emptyResult() const {
    return FlatResult{std::vector<float>(nMels_, 0.0f), 0, 1};
}

void AudioMelSpectrogram::preemphasised(std::span<const float> audio, float lastAudioSample, std::size_t pad,
                                        bool applyPreemph, std::vector<float> &signal) const {
    signal.resize(audio.size() + 2 * pad);
    std::fill(signal.begin(), signal.begin() + static_cast<std::ptrdiff_t>(pad), 0.0f);
    std::fill(signal.end() - static_cast<std::ptrdiff_t>(pad), signal.end(), 0.0f);
    if (!applyPreemph) {
        std::copy(audio.begin(), audio.end(), signal.begin() + static_cast<std::ptrdiff_t>(pad));
        return;
    }
    signal[pad] = audio[0] - preemph_ * lastAudioSample;
    for (std::size_t i = 1; i < audio.size(); ++i)
        signal[pad + i] = audio[i] - preemph_ * audio[i - 1];
}

void AudioMelSpectrogram::releaseLargeSignal() {
    // Streaming chunks reuse the buffer; a whole file's worth is not held beyond its call.
    constexpr std::size_t keptSamples = std::size_t{1} << 18;
    if (signal_.capacity() > keptSamples)
        std::vector<float>().swap(signal_);
}

void AudioMelSpectrogram::computeFrames(std::span<const float> signal, long long frameCount, float *out,
                                        long long frameStride, long long bandStride) {
    const long long length = static_cast<long long>(signal.size());
    const int offset = (nFFT_ - winLength_) / 2;
    // Frames go through the filterbank a block at a time, side by side, so the band sums run in
    // vector lanes; each sum still adds its bins in order.
    for (long long first = 0; first < frameCount; first += kFrameBlock) {
        const int width = static_cast<int>(std::min<long long>(kFrameBlock, frameCount - first));
        for (int f = 0; f < width; ++f) {
            std::fill(frame_.begin(), frame_.end(), 0.0f);
            const long long start = (first + f) * hopLength_ + offset;
            const long long n = std::min<long long>(length - start, winLength_);
            if (n > 0)
                platform::dsp::multiply(signal.data() + start, hannWindow_.data(), frame_.data() + offset,
                                        static_cast<std::size_t>(n));
            powerSpectrum(frame_.data(), spectrum_.data(), framePower_.data() + f * nBins_);
        }
        // Bin by bin, the block's frames side by side: written in order, read from a few rows at once.
        for (int k = 0; k < nBins_; ++k)
            for (int f = 0; f < width; ++f)
                blockPower_[static_cast<std::size_t>(k * width + f)] =
                    framePower_[static_cast<std::size_t>(f * nBins_ + k)];
        platform::dsp::bandedProduct(melFilterbankFlat_.data(), static_cast<std::size_t>(nBins_),
                                     bandBegin_.data(), bandEnd_.data(), static_cast<std::size_t>(nMels_),
                                     blockPower_.data(), static_cast<std::size_t>(width),
                                     blockEnergies_.data());
        for (int f = 0; f < width; ++f) {
            float *frameOut = out + (first + f) * frameStride;
            for (int m = 0; m < nMels_; ++m)
                frameOut[m * bandStride] = logOf(blockEnergies_[static_cast<std::size_t>(m * width + f)]);
        }
    }
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlat(std::span<const float> audio,
                                                                 float lastAudioSample) {
    const long long count = static_cast<long long>(audio.size());
    const long long pad = nFFT_ / 2;
    const long long padded = count + 2 * pad;
    const long long frames = (padded - winLength_) / hopLength_ + 1;
    if (frames < 1 || audio.empty())
        return emptyResult();
    const long long numFrames = ((frames - 1) / padTo_ + 1) * padTo_;

    std::lock_guard lock(workMutex_);
    preemphasised(audio, lastAudioSample, static_cast<std::size_t>(pad), true, signal_);
    FlatResult result{std::vector<float>(static_cast<std::size_t>(nMels_ * numFrames), 0.0f),
                      static_cast<int>(frames), static_cast<int>(numFrames)};
    computeFrames(signal_, frames, result.mel.data(), 1, numFrames);
    releaseLargeSignal();
    requireFiniteMel(result.mel, lastAudioSample);
    return result;
}

AudioMelSpectrogram::FlatResult
AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                           PaddingMode paddingMode, std::optional<int> expectedFrameCount) {
    FlatResult result;
    result.melLength =
        computeFlatTransposed(audio, lastAudioSample, paddingMode, expectedFrameCount, result.mel);
    result.numFrames = static_cast<int>(result.mel.size() / static_cast<std::size_t>(nMels_));
    return result;
}

int AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio, float lastAudioSample,
                                               PaddingMode paddingMode, std::optional<int> expectedFrameCount,
                                               std::vector<float> &mel) {
    const long long count = static_cast<long long>(audio.size());
    long long pad = 0;
    long long frames = 0;
    if (paddingMode == PaddingMode::center) {
        pad = nFFT_ / 2;
        frames = ((nFFT_ / 2) * 2 + count - winLength_) / hopLength_ + 1;
    } else {
        frames = std::max<long long>(0, (count - nFFT_) / hopLength_ + 1);
    }
    const long long frameCount = expectedFrameCount ? *expectedFrameCount : frames;
    if (frameCount <= 0 || audio.empty()) {
        mel.assign(static_cast<std::size_t>(nMels_), 0.0f);
        return 0;
    }
    const long long numFrames = ((frameCount + padTo_ - 1) / padTo_) * padTo_;

    std::lock_guard lock(workMutex_);
    std::span<const float> signal = audio;
    if (pad > 0 || preemph_ != 0.0f) {
        preemphasised(audio, lastAudioSample, static_cast<std::size_t>(pad), preemph_ != 0.0f, signal_);
        signal = signal_;
    }
    mel.assign(static_cast<std::size_t>(numFrames * nMels_), 0.0f);
    computeFrames(signal, frameCount, mel.data(), nMels_, 1);
    releaseLargeSignal();
    requireFiniteMel(mel, lastAudioSample);
    return static_cast<int>(frameCount);
}

AudioMelSpectrogram::FlatResult AudioMelSpectrogram::computeFlatTransposed(std::span<const float> audio,
                                                                           float lastAudioSample) {
    return computeFlatTransposed(audio, lastAudioSample, PaddingMode::center, std::nullopt);
}

} // namespace DuzezorEduzu
