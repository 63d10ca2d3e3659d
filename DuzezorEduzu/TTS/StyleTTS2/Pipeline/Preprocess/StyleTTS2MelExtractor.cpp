#include "DuzezorEduzu/TTS/StyleTTS2/Pipeline/Preprocess/StyleTTS2MelExtractor.h"

#include "DuzezorEduzu/Shared/Audio/LoudFrames.h"
#include "DuzezorEduzu/Shared/Audio/MelFrontEndSizes.h"

#include "platform/dsp/AlignedAllocator.h"
#include "platform/dsp/RealFFT.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

const platform::sys::NumberCheck &styleMelCheck() {
    static const platform::sys::NumberCheck check("StyleTTS2MelExtractor");
    return check;
}

} // namespace

StyleTTS2MelExtractor::StyleTTS2MelExtractor(int nFFT, int winLength, int hopLength, int nMels,
                                             int filterSampleRate, float mean, float std, float logEpsilon)
    : nFFT_(nFFT), winLength_(winLength), hopLength_(hopLength), nMels_(nMels), mean_(mean), std_(std),
      logEps_(logEpsilon) {
    const auto &check = styleMelCheck();
    check.positive(nFFT, "nFFT");
    check.positive(nMels, "nMels");
    checkMelFrontEndSizes(check, nMels, nFFT);
    check.finite(mean, "mean");
    check.finite(std, "std");
    if (std == 0.0f)
        check.refuse("std", "0", "a finite number other than 0");
    // The log of a band with no energy is ln(logEpsilon): 0 would make it -inf.
    check.positive(logEpsilon, "logEpsilon");
    // A hop of 0 would divide by zero and a window wider than the frame would write past it.
    if (nFFT < 1 || winLength < 0 || winLength > nFFT || hopLength < 1 || nMels < 0)
        throw std::invalid_argument("StyleTTS2MelExtractor needs nFFT >= winLength >= 0, nFFT >= 1, "
                                    "hopLength >= 1 and nMels >= 0 (got nFFT " +
                                    std::to_string(nFFT) + ", winLength " + std::to_string(winLength) +
                                    ", hopLength " + std::to_string(hopLength) + ", nMels " +
                                    std::to_string(nMels) + ")");
    nFreqBins_ = nFFT / 2 + 1;
    window_ = hannWindowPadded(winLength, nFFT);
    melFilterbankFlat_ =
        htkMelFilterbank(nMels, nFFT, filterSampleRate, 0.0f, static_cast<float>(filterSampleRate) * 0.5f);
    bandBegin_.assign(static_cast<std::size_t>(nMels), 0);
    bandEnd_.assign(static_cast<std::size_t>(nMels), 0);
    for (int m = 0; m < nMels; ++m) {
        const float *row = melFilterbankFlat_.data() + static_cast<std::size_t>(m) * nFreqBins_;
        int begin = 0;
        int end = nFreqBins_;
        while (begin < end && row[begin] == 0.0f)
            ++begin;
        while (end > begin && row[end - 1] == 0.0f)
            --end;
        // Widened to whole blocks of eight bins (zero weights add nothing), so the band's dot product
        // runs without a scalar tail.
        const int width = std::min((end - begin + 7) / 8 * 8, nFreqBins_);
        end = begin + width;
        if (end > nFreqBins_) {
            end = nFreqBins_;
            begin = end - width;
        }
        bandBegin_[static_cast<std::size_t>(m)] = begin;
        bandEnd_[static_cast<std::size_t>(m)] = end;
    }
    auto fft = std::make_unique<platform::dsp::RealFFT>(static_cast<std::size_t>(nFFT));
    if (fft->isValid())
        fftSetup_ = std::move(fft);
}

StyleTTS2MelExtractor::~StyleTTS2MelExtractor() = default;

std::vector<float> StyleTTS2MelExtractor::hannWindowPadded(int winLength, int nFFT) {
    styleMelCheck().inRange(nFFT, 0, melMostFftLength, "nFFT");
    std::vector<float> window(static_cast<std::size_t>(std::max(nFFT, 0)), 0.0f);
    if (winLength <= 0 || winLength > nFFT)
        return window;
    const int offset = (nFFT - winLength) / 2;
    const float width = static_cast<float>(winLength);
    for (int i = 0; i < winLength; ++i) {
        // 6.283185 is the single-precision constant as the reference model was trained with it.
        const float angle = static_cast<float>(i) * 6.283185f / width;
        window[static_cast<std::size_t>(offset + i)] = (1.0f - std::cos(angle)) * 0.5f;
    }
    return window;
}

std::vector<float> StyleTTS2MelExtractor::htkMelFilterbank(int nMels, int nFFT, int sampleRate, float fMin,
                                                           float fMax) {
    const auto &check = styleMelCheck();
    check.atLeast(nMels, 0, "nMels");
    check.positive(nFFT, "nFFT");
    checkMelFrontEndSizes(check, nMels, nFFT);
    check.positive(sampleRate, "sampleRate");
    check.nonNegative(fMin, "fMin");
    check.finite(fMax, "fMax");
    if (!(fMax > fMin))
        check.refuse("fMax", platform::sys::numberText(fMax), "above fMin " + platform::sys::numberText(fMin));
    const int bins = nFFT / 2 + 1;
    std::vector<float> weights(static_cast<std::size_t>(std::max(nMels, 0)) * static_cast<std::size_t>(bins),
                               0.0f);
    if (nMels <= 0)
        return weights;
    const float binHz = static_cast<float>(sampleRate) / static_cast<float>(nFFT);
    const float melMin = 2595.0f * std::log10(1.0f + fMin / 700.0f);
    const float melMax = 2595.0f * std::log10(1.0f + fMax / 700.0f);
    std::vector<float> hz(static_cast<std::size_t>(nMels) + 2);
    for (int i = 0; i < nMels + 2; ++i) {
        const float mel =
            melMin + (melMax - melMin) * (static_cast<float>(i) / static_cast<float>(nMels + 1));
        hz[static_cast<std::size_t>(i)] = 700.0f * (std::pow(10.0f, mel / 2595.0f) - 1.0f);
    }
    for (int m = 0; m < nMels; ++m) {
        const float lower = hz[static_cast<std::size_t>(m)];
        const float centre = hz[static_cast<std::size_t>(m) + 1];
        const float upper = hz[static_cast<std::size_t>(m) + 2];
        float *row = weights.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(bins);
        for (int j = 0; j < bins; ++j) {
            const float f = binHz * static_cast<float>(j);
            float weight = 0.0f;
            if (f < lower || f > upper)
                weight = 0.0f;
            else if (f <= centre)
                weight = centre - lower > 0.0f ? (f - lower) / (centre - lower) : 0.0f;
            else
                weight = upper - centre > 0.0f ? (upper - f) / (upper - centre) : 0.0f;
            row[j] = std::max(weight, 0.0f);
        }
    }
    return weights;
}

std::vector<float> StyleTTS2MelExtractor::reflectPad(std::span<const float> x, std::size_t pad) {
    // n + 2 pad must not wrap, and a pad is half a frame at most.
    styleMelCheck().atMost(pad, std::size_t{melMostFftLength}, "pad");
    if (pad == 0)
        return {x.begin(), x.end()};
    const std::size_t n = x.size();
    if (n == 0)
        return std::vector<float>(2 * pad, 0.0f);
    std::vector<float> out(n + 2 * pad);
    for (std::size_t j = 0; j < pad; ++j)
        out[j] = x[std::min(n - 1, pad - j)];
    std::copy(x.begin(), x.end(), out.begin() + static_cast<std::ptrdiff_t>(pad));
    for (std::size_t k = 0; k < pad; ++k)
        out[pad + n + k] = x[n >= k + 2 ? n - 2 - k : 0];
    return out;
}

StyleTTS2MelExtractor::Result StyleTTS2MelExtractor::compute(std::span<const float> audio) const {
    const std::size_t fftLength = static_cast<std::size_t>(nFFT_);
    const std::vector<float> padded = reflectPad(audio, fftLength / 2);
    if (padded.size() < fftLength)
        return {};
    const std::size_t hop = static_cast<std::size_t>(hopLength_);
    const std::size_t frames = (padded.size() - fftLength) / hop + 1;
    const std::size_t bins = static_cast<std::size_t>(nFreqBins_);

    Result result;
    result.frames = static_cast<int>(frames);
    result.mel.assign(static_cast<std::size_t>(nMels_) * frames, 0.0f);
    platform::dsp::AlignedVector<float> windowed(fftLength, 0.0f);
    const std::size_t windowLength = static_cast<std::size_t>(winLength_);
    const std::size_t windowBegin = (fftLength - windowLength) / 2;
    platform::dsp::AlignedVector<std::complex<float>> spectrum(bins);
    // Frames go through the filterbank a block at a time, side by side, so the band sums run in
    // vector lanes; each sum adds its bins in order.
    constexpr std::size_t kBlock = 16;
    std::vector<float> framePower(bins * kBlock, 0.0f); // zero where there is no transform
    std::vector<float> blockPower(bins * kBlock, 0.0f);
    std::vector<float> energies(static_cast<std::size_t>(nMels_) * kBlock);
    // A frame far beyond full scale is transformed scaled down by 2^exponent (its power by the square),
    // put back after the bands.
    const bool loud = holdsLoudSamples(padded);
    std::array<int, kBlock> exponents{};
    for (std::size_t first = 0; first < frames; first += kBlock) {
        const std::size_t width = std::min(kBlock, frames - first);
        for (std::size_t f = 0; f < width; ++f) {
            if (fftSetup_) {
                // Outside the window the frame stays zero, so only the window's span is multiplied.
                platform::dsp::multiply(padded.data() + (first + f) * hop + windowBegin,
                                        window_.data() + windowBegin, windowed.data() + windowBegin,
                                        windowLength);
                exponents[f] =
                    loud ? scaleDownLoudFrame(std::span<float>(windowed.data() + windowBegin, windowLength)) : 0;
                fftSetup_->forward(windowed.data(), spectrum.data());
                platform::dsp::squaredMagnitudes(spectrum.data(), framePower.data() + f * bins, bins);
            }
        }
        // Bin by bin, the block's frames side by side: written in order, read from a few rows at once.
        for (std::size_t k = 0; k < bins; ++k)
            for (std::size_t f = 0; f < width; ++f)
                blockPower[k * width + f] = framePower[f * bins + k];
        platform::dsp::bandedProduct(melFilterbankFlat_.data(), bins, bandBegin_.data(), bandEnd_.data(),
                                     static_cast<std::size_t>(nMels_), blockPower.data(), width,
                                     energies.data());
        for (std::size_t band = 0; band < static_cast<std::size_t>(nMels_); ++band)
            for (std::size_t f = 0; f < width; ++f) {
                const float energy = energies[band * width + f];
                const float logPower =
                    exponents[f] == 0
                        ? std::log(logEps_ + energy)
                        : static_cast<float>(std::log(static_cast<double>(logEps_) +
                                                      std::ldexp(static_cast<double>(energy), 2 * exponents[f])));
                result.mel[band * frames + first + f] = (logPower - mean_) / std_;
            }
    }
    // Finite settings can still scale past the float range (a tiny std, a huge mean).
    for (const float value : result.mel)
        if (!std::isfinite(value))
            styleMelCheck().refuse("the mel of mean, std and logEpsilon", platform::sys::numberText(value),
                                   "finite");
    return result;
}

} // namespace DuzezorEduzu
