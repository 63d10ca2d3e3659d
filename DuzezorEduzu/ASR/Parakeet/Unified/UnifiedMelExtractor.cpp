#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Audio/MelFrontEndSizes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {
constexpr int unifiedFftLength = 512;
}

UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t melFeatures, std::int64_t windowSamples)
    : nMels_(melFeatures), windowSamples_(windowSamples) {
    if (melFeatures < 1 || melFeatures > std::numeric_limits<int>::max())
        throw std::invalid_argument("UnifiedMelExtractor: melFeatures must be between 1 and " +
                                    std::to_string(std::numeric_limits<int>::max()));
    checkMelFrontEndSizes(platform::sys::NumberCheck("UnifiedMelExtractor"), static_cast<int>(melFeatures),
                          unifiedFftLength, "melFeatures");
    if (windowSamples < 0 || windowSamples / hopLength_ + 1 > std::numeric_limits<int>::max() / melFeatures)
        throw std::invalid_argument("UnifiedMelExtractor: windowSamples out of range");
    totalFrames_ = windowSamples / hopLength_ + 1;
    // The sample rate is the front end's own, not the configuration's.
    mel_ = std::make_unique<AudioMelSpectrogram>(16000, static_cast<int>(melFeatures), unifiedFftLength,
                                                 static_cast<int>(hopLength_), 400, 0.97f, 1, 5.9604645e-08f,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false);
}

std::pair<UnifiedMelExtractor::ArrayPtr, UnifiedMelExtractor::ArrayPtr>
UnifiedMelExtractor::features(std::span<const float> window, std::int64_t validCount) {
    if (static_cast<std::int64_t>(window.size()) != windowSamples_)
        throw std::invalid_argument("UnifiedMelExtractor: window of " + std::to_string(window.size()) +
                                    " samples, expected " + std::to_string(windowSamples_));
    // A sample far past full scale overflows the power spectrum; refused here, naming the sample.
    StreamIntake::requireTakeable(window);
    std::vector<float> frameMajor;
    mel_->computeFlatTransposed(window, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                                static_cast<int>(totalFrames_), frameMajor);
    frameMajor.resize(static_cast<std::size_t>(totalFrames_ * nMels_), 0.0f);

    const std::int64_t valid = std::clamp<std::int64_t>(validCount, 0, windowSamples_);
    const std::int64_t validFrames = std::min(totalFrames_, valid / hopLength_);
    normalizePerFeature(frameMajor, nMels_, totalFrames_, validFrames);

    auto mel = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1, nMels_, totalFrames_},
                                              MLMultiArrayDataType::Float32, MLMultiArray::Unfilled{});
    float *out = mel->dataPointer<float>();
    for (std::int64_t t = 0; t < totalFrames_; ++t) {
        const float *frame = frameMajor.data() + t * nMels_;
        for (std::int64_t m = 0; m < nMels_; ++m)
            out[m * totalFrames_ + t] = frame[m];
    }
    auto length = std::make_shared<MLMultiArray>(std::vector<std::int64_t>{1}, MLMultiArrayDataType::Int32);
    length->dataPointer<std::int32_t>()[0] = static_cast<std::int32_t>(validFrames);
    return {std::move(mel), std::move(length)};
}

void UnifiedMelExtractor::normalizePerFeature(std::span<float> values, std::int64_t nMels,
                                              std::int64_t frames, std::int64_t validFrames) {
    // Every frame read must lie inside the values given.
    if (nMels < 0 || frames < 0 || (nMels > 0 && frames > static_cast<std::int64_t>(values.size()) / nMels))
        throw std::invalid_argument("UnifiedMelExtractor.normalizePerFeature: nMels x frames is " +
                                    std::to_string(nMels) + " x " + std::to_string(frames) +
                                    "; it must be from 0 to the " + std::to_string(values.size()) +
                                    " values given");
    if (validFrames < 1) {
        std::fill(values.begin(), values.end(), 0.0f);
        return;
    }
    const std::int64_t n = std::min(validFrames, frames);
    std::vector<double> mean(static_cast<std::size_t>(nMels), 0.0);
    std::vector<double> squares(static_cast<std::size_t>(nMels), 0.0);
    for (std::int64_t t = 0; t < n; ++t)
        for (std::int64_t m = 0; m < nMels; ++m)
            mean[static_cast<std::size_t>(m)] += values[static_cast<std::size_t>(t * nMels + m)];
    for (auto &sum : mean)
        sum /= static_cast<double>(n);
    for (std::int64_t t = 0; t < n; ++t)
        for (std::int64_t m = 0; m < nMels; ++m) {
            const double d =
                values[static_cast<std::size_t>(t * nMels + m)] - mean[static_cast<std::size_t>(m)];
            squares[static_cast<std::size_t>(m)] += d * d;
        }
    const double divisor = n > 1 ? static_cast<double>(n - 1) : 1.0;
    std::vector<float> meanF(static_cast<std::size_t>(nMels)), deviation(static_cast<std::size_t>(nMels));
    for (std::size_t m = 0; m < static_cast<std::size_t>(nMels); ++m) {
        meanF[m] = static_cast<float>(mean[m]);
        deviation[m] = static_cast<float>(std::sqrt(squares[m] / divisor) + 1e-5);
    }
    for (std::int64_t t = 0; t < n; ++t)
        for (std::int64_t m = 0; m < nMels; ++m) {
            float &v = values[static_cast<std::size_t>(t * nMels + m)];
            v = (v - meanF[static_cast<std::size_t>(m)]) / deviation[static_cast<std::size_t>(m)];
        }
    std::fill(values.begin() + static_cast<std::ptrdiff_t>(n * nMels), values.end(), 0.0f);
}

} // namespace DuzezorEduzu
