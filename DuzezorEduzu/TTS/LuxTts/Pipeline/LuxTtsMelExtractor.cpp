#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsMelExtractor.h"

#include "DuzezorEduzu/Shared/Audio/LoudFrames.h"
#include "DuzezorEduzu/Shared/Audio/MelFrontEndSizes.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsConstants.h"
#include "platform/dsp/AlignedAllocator.h"
#include "platform/dsp/RealFFT.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace DuzezorEduzu {

namespace {

const platform::sys::NumberCheck &luxMelCheck() {
    static const platform::sys::NumberCheck check("LuxTtsMelExtractor");
    return check;
}

constexpr int luxMelBins = LuxTtsConstants::nFFT / 2 + 1;

struct LuxMelTables {
    std::vector<float> window;
    std::vector<float> filterbank;
    // Each band's non-zero weights lie in [begin, end); the zeros outside add nothing to its sum.
    std::vector<int> bandBegin;
    std::vector<int> bandEnd;
};

const LuxMelTables &luxMelTables() {
    static const LuxMelTables tables = [] {
        LuxMelTables t;
        t.window = LuxTtsMelExtractor::periodicHannWindow(LuxTtsConstants::nFFT);
        t.filterbank = LuxTtsMelExtractor::htkMelFilterbank(LuxTtsConstants::nFFT, LuxTtsConstants::nMels,
                                                            LuxTtsConstants::melSampleRate);
        for (int m = 0; m < LuxTtsConstants::nMels; ++m) {
            const float *row = t.filterbank.data() + static_cast<std::size_t>(m) * luxMelBins;
            int begin = 0;
            int end = luxMelBins;
            while (begin < end && row[begin] == 0.0f)
                ++begin;
            while (end > begin && row[end - 1] == 0.0f)
                --end;
            t.bandBegin.push_back(begin);
            t.bandEnd.push_back(end);
        }
        return t;
    }();
    return tables;
}

} // namespace

LuxTtsMelExtractor::LuxTtsMelExtractor()
    : hannWindow_(luxMelTables().window), melFilterbankFlat_(luxMelTables().filterbank) {
    auto fft = std::make_unique<platform::dsp::RealFFT>(static_cast<std::size_t>(nFFT));
    if (fft->isValid())
        fftSetup_ = std::move(fft);
}

LuxTtsMelExtractor::~LuxTtsMelExtractor() = default;

std::vector<float> LuxTtsMelExtractor::periodicHannWindow(int length) {
    luxMelCheck().inRange(length, 0, melMostFftLength, "length");
    std::vector<float> window(static_cast<std::size_t>(std::max(length, 0)));
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (int i = 0; i < length; ++i)
        window[static_cast<std::size_t>(i)] =
            0.5f * (1.0f - std::cos(twoPi * static_cast<float>(i) / static_cast<float>(length)));
    return window;
}

std::vector<float> LuxTtsMelExtractor::htkMelFilterbank(int nFFT, int nMels, int sampleRate) {
    luxMelCheck().atLeast(nFFT, 0, "nFFT");
    luxMelCheck().atLeast(nMels, 0, "nMels");
    checkMelFrontEndSizes(luxMelCheck(), nMels, nFFT);
    luxMelCheck().positive(sampleRate, "sampleRate");
    const int bins = nFFT / 2 + 1;
    std::vector<float> weights(static_cast<std::size_t>(std::max(nMels, 0)) * static_cast<std::size_t>(bins),
                               0.0f);
    if (nMels <= 0 || nFFT < 2)
        return weights;
    const auto mel = [](double f) { return 2595.0 * std::log10(1.0 + f / 700.0); };
    const auto hertz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    const double nyquist = static_cast<double>(sampleRate) / 2.0;
    const double melTop = mel(nyquist);
    std::vector<double> edges(static_cast<std::size_t>(nMels) + 2);
    for (int k = 0; k < nMels + 2; ++k)
        edges[static_cast<std::size_t>(k)] =
            hertz(static_cast<double>(k) * melTop / static_cast<double>(nMels + 1));
    for (int m = 0; m < nMels; ++m) {
        const double lower = edges[static_cast<std::size_t>(m)];
        const double centre = edges[static_cast<std::size_t>(m) + 1];
        const double upper = edges[static_cast<std::size_t>(m) + 2];
        for (int j = 0; j < bins; ++j) {
            const double f = nyquist * static_cast<double>(j) / static_cast<double>(bins - 1);
            const double rising = (f - lower) / (centre - lower);
            const double falling = (upper - f) / (upper - centre);
            weights[static_cast<std::size_t>(m) * bins + j] =
                static_cast<float>(std::max(0.0, std::min(rising, falling)));
        }
    }
    return weights;
}

std::vector<std::vector<float>> LuxTtsMelExtractor::extract(std::span<const float> audio) const {
    const int n = static_cast<int>(audio.size());
    const int frames = frameCount(n);
    if (frames <= 0 || !fftSetup_)
        return {};
    const int pad = nFFT / 2;
    // Mirrored on both sides without repeating the edge sample; short signals clamp their indices.
    std::vector<float> padded(static_cast<std::size_t>(n) + static_cast<std::size_t>(nFFT));
    for (int i = 0; i < pad; ++i) {
        padded[static_cast<std::size_t>(i)] = audio[static_cast<std::size_t>(std::min(n - 1, pad - i))];
        padded[static_cast<std::size_t>(n + pad + i)] =
            audio[static_cast<std::size_t>(std::max(0, n - 2 - i))];
    }
    std::copy(audio.begin(), audio.end(), padded.begin() + pad);

    const LuxMelTables &tables = luxMelTables();
    const std::size_t fftLength = static_cast<std::size_t>(nFFT);
    platform::dsp::AlignedVector<float> windowed(fftLength);
    platform::dsp::AlignedVector<std::complex<float>> spectrum(luxMelBins);
    // Frames go through the filterbank a block at a time, side by side, so the band sums run in
    // vector lanes; each sum adds its bins in order.
    constexpr int kBlock = 16;
    std::vector<float> frameMagnitudes(static_cast<std::size_t>(luxMelBins) * kBlock);
    std::vector<float> blockMagnitudes(static_cast<std::size_t>(luxMelBins) * kBlock);
    std::vector<float> energies(static_cast<std::size_t>(nMels) * kBlock);
    std::vector<std::vector<float>> result(static_cast<std::size_t>(frames), std::vector<float>(nMels));
    // A frame far beyond full scale is transformed scaled down by 2^exponent, put back after the bands.
    const bool loud = holdsLoudSamples(padded);
    std::array<int, kBlock> exponents{};
    for (int first = 0; first < frames; first += kBlock) {
        const int width = std::min(kBlock, frames - first);
        for (int f = 0; f < width; ++f) {
            const std::size_t t = static_cast<std::size_t>(first + f);
            platform::dsp::multiply(padded.data() + t * static_cast<std::size_t>(hop), hannWindow_.data(),
                                    windowed.data(), fftLength);
            exponents[static_cast<std::size_t>(f)] =
                loud ? scaleDownLoudFrame(std::span<float>(windowed.data(), fftLength)) : 0;
            fftSetup_->forward(windowed.data(), spectrum.data());
            platform::dsp::magnitudes(spectrum.data(), frameMagnitudes.data() + f * luxMelBins, luxMelBins);
        }
        // Bin by bin, the block's frames side by side: written in order, read from a few rows at once.
        for (int k = 0; k < luxMelBins; ++k)
            for (int f = 0; f < width; ++f)
                blockMagnitudes[static_cast<std::size_t>(k * width + f)] =
                    frameMagnitudes[static_cast<std::size_t>(f * luxMelBins + k)];
        platform::dsp::bandedProduct(melFilterbankFlat_.data(), luxMelBins, tables.bandBegin.data(),
                                     tables.bandEnd.data(), static_cast<std::size_t>(nMels),
                                     blockMagnitudes.data(), static_cast<std::size_t>(width),
                                     energies.data());
        for (int f = 0; f < width; ++f) {
            std::vector<float> &frame = result[static_cast<std::size_t>(first + f)];
            if (const int exponent = exponents[static_cast<std::size_t>(f)]; exponent != 0) {
                for (int m = 0; m < nMels; ++m) {
                    const double energy =
                        std::ldexp(static_cast<double>(energies[static_cast<std::size_t>(m * width + f)]), exponent);
                    frame[static_cast<std::size_t>(m)] = static_cast<float>(
                        std::log(std::max(energy, static_cast<double>(LuxTtsConstants::logMelFloor))));
                }
                continue;
            }
            for (int m = 0; m < nMels; ++m)
                frame[static_cast<std::size_t>(m)] =
                    std::max(energies[static_cast<std::size_t>(m * width + f)], LuxTtsConstants::logMelFloor);
            platform::dsp::naturalLog(frame.data(), frame.data(), frame.size());
        }
    }
    return result;
}

} // namespace DuzezorEduzu
