#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"

#include "DuzezorEduzu/ASR/Cohere/CohereAsrConfig.h"
#include "DuzezorEduzu/ASR/Cohere/CohereAsrError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "platform/dsp/VectorOps.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu {

namespace {

constexpr int64_t cohereFrameBlock = 16; // frames whose band sums share vector lanes
// A transform of 2^24 points, and a filter bank of 2^28 weights (a gigabyte): far past any front end.
constexpr int64_t cohereLargestWindow = int64_t{1} << 24;
constexpr std::size_t cohereLargestBank = std::size_t{1} << 28;

float cohereHzToMel(float f) {
    return f < 1000.0f ? f / 66.666664f : 15.0f + std::log(f / 1000.0f) / 0.068751775f;
}

float cohereMelToHz(float m) {
    return m < 15.0f ? m * 66.666664f : 1000.0f * std::exp((m - 15.0f) * 0.068751775f);
}

// Sums in double precision over eight running sums: one chain of dependent additions per band
// would cost more than the transform itself.
double cohereLaneSum(const float *__restrict v, int64_t n) {
    double lanes[8] = {};
    int64_t t = 0;
    for (; t + 8 <= n; t += 8)
        for (int64_t k = 0; k < 8; ++k)
            lanes[k] += static_cast<double>(v[t + k]);
    double sum =
        ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; t < n; ++t)
        sum += static_cast<double>(v[t]);
    return sum;
}

// The sum of (v - mean)^2, the same way.
double cohereLaneSquares(const float *__restrict v, int64_t n, double mean) {
    double lanes[8] = {};
    int64_t t = 0;
    for (; t + 8 <= n; t += 8)
        for (int64_t k = 0; k < 8; ++k) {
            const double d = static_cast<double>(v[t + k]) - mean;
            lanes[k] += d * d;
        }
    double sum =
        ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
    for (; t < n; ++t) {
        const double d = static_cast<double>(v[t]) - mean;
        sum += d * d;
    }
    return sum;
}

} // namespace

CohereMelSpectrogram::CohereMelSpectrogram(const Config &config) : config_(config) {
    if (config.hopLength < 1)
        throw CohereAsrError(CohereAsrError::Case::invalidInput, "hopLength must be at least 1");
    if (config.nMels < 0)
        throw CohereAsrError(CohereAsrError::Case::invalidInput, "nMels must not be negative");
    const platform::sys::NumberCheck check("CohereMelSpectrogram.Config", [](const std::string &message) {
        throw CohereAsrError(CohereAsrError::Case::invalidInput, message);
    });
    // The Cohere encoder takes the features of 16 kHz audio; a bank for another rate would be misheard.
    if (config.sampleRate != CohereAsrConfig::sampleRate)
        check.refuse("sampleRate", platform::sys::numberText(config.sampleRate), "16000, the rate the models take");
    // Past this the transform size doubles without end, or the window alone takes gigabytes.
    check.atMost(config.winLength, cohereLargestWindow, "winLength");
    // One NaN or infinity here turns every feature of every call into NaN.
    check.finite(config.fMin, "fMin");
    check.finite(config.fMax, "fMax");
    check.finite(config.preemph, "preemph");
    check.finite(config.magPower, "magPower");
    check.finite(config.logZeroGuard, "logZeroGuard");
    check.finite(config.cmvnEpsilon, "cmvnEpsilon");
    while (nFFT_ < config.winLength)
        nFFT_ *= 2;
    check.product({config.nMels, nFFT_ / 2 + 1}, "nMels x (nFFT / 2 + 1)", cohereLargestBank);

    const int64_t n = config.winLength;
    paddedWindow_.assign(static_cast<std::size_t>(nFFT_), 0.0f);
    if (n > 1) {
        const int64_t offset = (nFFT_ - n) / 2;
        const float denominator = static_cast<float>(n - 1);
        for (int64_t i = 0; i < n; ++i)
            paddedWindow_[static_cast<std::size_t>(offset + i)] =
                (1.0f - std::cos(6.283185f * static_cast<float>(i) / denominator)) * 0.5f;
    }
    melFilter_ = slaneyFilterBank(config.sampleRate, nFFT_, config.nMels, config.fMin, config.fMax);
    for (const auto &row : melFilter_) {
        int64_t first = 0, last = static_cast<int64_t>(row.size());
        while (first < last && row[static_cast<std::size_t>(first)] == 0.0f)
            ++first;
        while (last > first && row[static_cast<std::size_t>(last - 1)] == 0.0f)
            --last;
        melFilterFlat_.insert(melFilterFlat_.end(), row.begin(), row.end());
        bandBegin_.push_back(static_cast<int>(first));
        bandEnd_.push_back(static_cast<int>(last));
    }

    fft_ = std::make_unique<platform::dsp::RealFFT>(static_cast<std::size_t>(nFFT_));
    if (!fft_->isValid())
        throw std::runtime_error("vDSP.FFT setup failed for n=" + std::to_string(nFFT_));
}

// The most values a feature matrix or filter bank is given (1 GB of floats): past it a size is a mistake,
// not a recording.
constexpr int64_t cohereLargestFeatureValues = int64_t{1} << 28;

std::vector<std::vector<float>> CohereMelSpectrogram::slaneyFilterBank(int64_t sampleRate, int64_t nFFT,
                                                                       int64_t nMels, float fMin,
                                                                       float fMax) {
    const platform::sys::NumberCheck check("CohereMelSpectrogram.slaneyFilterBank");
    check.positive(sampleRate, "sampleRate");
    check.positive(nFFT, "nFFT");
    check.positive(nMels, "nMels");
    check.finite(fMin, "fMin");
    check.finite(fMax, "fMax");
    const int64_t bins = nFFT / 2 + 1;
    if (bins > cohereLargestFeatureValues / nMels)
        check.refuse("nMels x (nFFT / 2 + 1)", platform::sys::numberText(nMels) + " x " + platform::sys::numberText(bins),
                     "at most " + platform::sys::numberText(cohereLargestFeatureValues));
    std::vector<float> frequencies(static_cast<std::size_t>(bins));
    for (int64_t k = 0; k < bins; ++k)
        frequencies[static_cast<std::size_t>(k)] =
            static_cast<float>(sampleRate) * static_cast<float>(k) / static_cast<float>(nFFT);

    const float a = cohereHzToMel(fMin);
    const float b = cohereHzToMel(fMax);
    const float step = (b - a) / static_cast<float>(nMels + 1);
    std::vector<float> points(static_cast<std::size_t>(nMels + 2));
    for (int64_t j = 0; j < nMels + 2; ++j)
        points[static_cast<std::size_t>(j)] = cohereMelToHz(a + step * static_cast<float>(j));

    std::vector<std::vector<float>> bank(static_cast<std::size_t>(nMels),
                                         std::vector<float>(static_cast<std::size_t>(bins), 0.0f));
    for (int64_t j = 0; j < nMels; ++j) {
        const float l = points[static_cast<std::size_t>(j)];
        const float c = points[static_cast<std::size_t>(j + 1)];
        const float u = points[static_cast<std::size_t>(j + 2)];
        float d1 = c - l;
        float d2 = u - c;
        if (d1 <= 1e-10f)
            d1 = 1e-10f;
        if (d2 <= 1e-10f)
            d2 = 1e-10f;
        const float width = u - l;
        const float scale = width <= 1e-10f ? 2e10f : 2.0f / width;
        auto &row = bank[static_cast<std::size_t>(j)];
        for (int64_t k = 0; k < bins; ++k) {
            const float f = frequencies[static_cast<std::size_t>(k)];
            if (f < l || f > u)
                continue;
            const float weight = f <= c ? (f - l) / d1 : (u - f) / d2;
            row[static_cast<std::size_t>(k)] = weight * scale;
        }
    }
    return bank;
}

int64_t CohereMelSpectrogram::validFrameCount(int64_t samples) const {
    return std::max<int64_t>(samples, 0) / config_.hopLength;
}

CohereMelSpectrogram::Output CohereMelSpectrogram::compute(const std::vector<float> &audio) const {
    // A sample far beyond full scale overflows the power spectrum, and every band of its frames with it.
    if (const auto why = StreamIntake::untakeable(audio))
        throw CohereAsrError(CohereAsrError::Case::invalidInput, *why);
    const int64_t n = static_cast<int64_t>(audio.size());
    const int64_t h = nFFT_ / 2;
    const int64_t hop = config_.hopLength;

    // Pre-emphasis from the input samples, then h zeros on both sides. Only the sides are cleared: the
    // samples between them are written once.
    const auto padded = static_cast<std::size_t>(n + 2 * h);
    const std::unique_ptr<float[]> z(new float[padded]);
    std::fill_n(z.get(), h, 0.0f);
    std::fill_n(z.get() + h + n, h, 0.0f);
    const bool emphasise = config_.preemph != 0.0f && n >= 2;
    if (n > 0) {
        // The first sample as it is, then x[i] - preemph * x[i - 1] written as x[i] + x[i - 1] * -preemph
        // (the same bits: negating a factor negates the rounded product) for the shared vector routine.
        const float *x = audio.data();
        float *out = z.get() + h;
        out[0] = x[0];
        if (emphasise)
            platform::dsp::scaledSum(x + 1, x, -config_.preemph, out + 1, static_cast<std::size_t>(n - 1));
        else
            std::copy(x + 1, x + n, out + 1);
    }

    // A padded signal shorter than one window has no whole frame to read.
    const int64_t frames = n + 2 * h < nFFT_ ? 0 : (n + 2 * h - nFFT_) / hop + 1;
    const int64_t bins = h + 1;
    const bool powerSpectrum = config_.magPower == 2.0f;
    Output output;
    output.validFrames = validFrameCount(n);
    const int64_t valid = std::min(output.validFrames, frames);
    output.mel.assign(static_cast<std::size_t>(config_.nMels),
                      std::vector<float>(static_cast<std::size_t>(frames)));

    std::vector<float> frame(static_cast<std::size_t>(nFFT_));
    std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(nFFT_ / 2 + 1));
    const auto bands = static_cast<std::size_t>(config_.nMels);
    std::vector<float> framePower(static_cast<std::size_t>(cohereFrameBlock * bins));
    std::vector<float> blockPower(framePower.size());
    std::vector<float> energies(bands * cohereFrameBlock);
    // Frames go through the bank a block at a time, side by side, so the band sums run in vector lanes;
    // each sum still adds its bins in order of k from +0, as one band at a time would.
    for (int64_t block = 0; block < frames; block += cohereFrameBlock) {
        const int64_t width = std::min<int64_t>(cohereFrameBlock, frames - block);
        for (int64_t f = 0; f < width; ++f) {
            platform::dsp::multiply(z.get() + (block + f) * hop, paddedWindow_.data(), frame.data(),
                                    static_cast<std::size_t>(nFFT_));
            fft_->forward(frame.data(), spectrum.data());
            float *power = framePower.data() + f * bins;
            if (powerSpectrum) {
                platform::dsp::squaredMagnitudes(spectrum.data(), power, static_cast<std::size_t>(bins));
            } else {
                for (int64_t k = 0; k < bins; ++k) {
                    const std::complex<float> x = spectrum[static_cast<std::size_t>(k)];
                    const float magnitude = k == 0 || k == h
                                                ? std::abs(x.real())
                                                : std::sqrt(x.real() * x.real() + x.imag() * x.imag());
                    power[k] = std::pow(magnitude, config_.magPower);
                }
            }
        }
        const auto columns = static_cast<std::size_t>(width);
        platform::dsp::transpose(framePower.data(), static_cast<std::size_t>(bins), columns,
                                 static_cast<std::size_t>(bins), blockPower.data(), columns);
        platform::dsp::bandedProduct(melFilterFlat_.data(), static_cast<std::size_t>(bins), bandBegin_.data(),
                                     bandEnd_.data(), bands, blockPower.data(), columns, energies.data());
        for (std::size_t m = 0; m < bands; ++m)
            platform::dsp::addScalar(energies.data() + m * columns, config_.logZeroGuard,
                                     output.mel[m].data() + block, columns);
    }

    for (int64_t m = 0; m < config_.nMels; ++m) {
        auto &row = output.mel[static_cast<std::size_t>(m)];
        platform::dsp::naturalLog(row.data(), row.data(), row.size());
        if (valid >= 2) {
            const float *values = row.data();
            const double mean = cohereLaneSum(values, valid) / static_cast<double>(valid);
            double sigma = std::sqrt(cohereLaneSquares(values, valid, mean) / static_cast<double>(valid - 1));
            if (!std::isfinite(sigma))
                sigma = 0.0;
            const float divisor = config_.cmvnEpsilon + static_cast<float>(sigma);
            platform::dsp::standardise(row.data(), static_cast<float>(mean), divisor, row.data(),
                                       static_cast<std::size_t>(valid));
        }
        for (int64_t t = std::max<int64_t>(valid, 0); t < frames; ++t)
            row[static_cast<std::size_t>(t)] = 0.0f;
    }
    return output;
}

std::pair<std::vector<std::vector<float>>, int64_t>
CohereMelSpectrogram::padOrTruncate(std::vector<std::vector<float>> mel, int64_t validFrames,
                                    int64_t fixedFrames) {
    if (mel.empty())
        return {std::move(mel), 0};
    const platform::sys::NumberCheck check("CohereMelSpectrogram.padOrTruncate");
    check.inRange(fixedFrames, int64_t{0}, cohereLargestFeatureValues / static_cast<int64_t>(mel.size()),
                  "fixedFrames");
    const int64_t featureLength = std::clamp<int64_t>(validFrames, 0, fixedFrames);
    const int64_t length = static_cast<int64_t>(mel.front().size());
    if (length != fixedFrames) {
        for (auto &band : mel)
            band.resize(static_cast<std::size_t>(std::max<int64_t>(fixedFrames, 0)), 0.0f);
    }
    return {std::move(mel), featureLength};
}

} // namespace DuzezorEduzu
