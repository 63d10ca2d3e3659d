#pragma once
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace DuzezorEduzu {

// The unified encoder's front end: the log-mel spectrogram of one fixed-size window, normalised per mel
// bin over the frames that hold real audio. One extractor computes one window at a time.
class UnifiedMelExtractor {
public:
    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;

    // `windowSamples` is the size of every window this extractor is given.
    UnifiedMelExtractor(std::int64_t melFeatures, std::int64_t windowSamples);

    std::int64_t nMels() const { return nMels_; }
    std::int64_t hopLength() const { return hopLength_; }
    std::int64_t windowSamples() const { return windowSamples_; }
    std::int64_t totalFrames() const { return totalFrames_; }

    // ("mel" [1, nMels, totalFrames] bin-major, "mel_length" [1]) for a window of exactly
    // windowSamples samples whose first `validCount` are real audio. Throws std::invalid_argument for a
    // window of another size, ASRError::processingFailed for a sample that is no finite number or lies
    // beyond the stream's sample limit.
    std::pair<ArrayPtr, ArrayPtr> features(std::span<const float> window, std::int64_t validCount);

    // Frame-major values (frame t, bin m at t x nMels + m) normalised in place: per bin, frames below
    // validFrames become (value - mean) / (deviation + 1e-5); all later frames become 0. nMels x frames past
    // the values (or a negative count) is refused naming both.
    static void normalizePerFeature(std::span<float> values, std::int64_t nMels, std::int64_t frames,
                                    std::int64_t validFrames);

private:
    std::unique_ptr<AudioMelSpectrogram> mel_;
    std::int64_t nMels_;
    std::int64_t hopLength_ = 160;
    std::int64_t windowSamples_;
    std::int64_t totalFrames_;
};

} // namespace DuzezorEduzu
