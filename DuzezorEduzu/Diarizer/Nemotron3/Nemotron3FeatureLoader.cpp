#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3FeatureLoader.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"

namespace DuzezorEduzu {

Nemotron3FeatureLoader::Nemotron3FeatureLoader(const Nemotron3Config &config, std::vector<float> featSeq,
                                               std::int64_t featLength, std::int64_t featSeqLength)
    : lcMel_(config.chunkLeftContext * config.subsamplingFactor),
      rcMel_(config.chunkRightContext * config.subsamplingFactor),
      coreMel_(config.chunkLen * config.subsamplingFactor), melFeatures_(config.melFeatures),
      capacityMel_(config.chunkMelFrames()), featSeq_(std::move(featSeq)), featLength_(featLength),
      featSeqLength_(featSeqLength) {
    Nemotron3StreamingFrontend::checkWindowing(config);
    // Walking past the frames held would give windows of nothing for as long as featLength says.
    const std::int64_t held =
        static_cast<std::int64_t>(featSeq_.size()) / std::max<std::int64_t>(melFeatures_, 1);
    if (featLength_ < 0 || featLength_ > held)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState, "featLength " + std::to_string(featLength_) +
                                                                     " is outside the " +
                                                                     std::to_string(held) + " frames held");
    if (featSeqLength_ < 0)
        throw Nemotron3Error(Nemotron3Error::Case::invalidState,
                             "featSeqLength " + std::to_string(featSeqLength_) + " is negative");
}

std::optional<Nemotron3ChunkWindow> Nemotron3FeatureLoader::next() {
    if (startFeat_ >= featLength_)
        return std::nullopt;
    const std::int64_t coreEnd = std::min(featLength_, startFeat_ + coreMel_);
    const std::int64_t left = std::min(startFeat_, lcMel_);
    const std::int64_t windowStart = startFeat_ - left;
    const std::int64_t right = std::min(featLength_ - coreEnd, rcMel_);
    const std::int64_t windowEnd = coreEnd + right;

    Nemotron3ChunkWindow window;
    window.features.assign(static_cast<std::size_t>(capacityMel_ * melFeatures_), 0.0f);
    // Never past the window's capacity nor past the frames the sequence holds.
    const std::int64_t available =
        static_cast<std::int64_t>(featSeq_.size()) / std::max<std::int64_t>(melFeatures_, 1);
    const std::int64_t copyEnd = std::min({windowEnd, windowStart + capacityMel_, available});
    if (copyEnd > windowStart)
        std::copy(featSeq_.begin() + static_cast<std::ptrdiff_t>(windowStart * melFeatures_),
                  featSeq_.begin() + static_cast<std::ptrdiff_t>(copyEnd * melFeatures_),
                  window.features.begin());
    window.length =
        std::max<std::int64_t>(0, std::min(windowEnd - windowStart, featSeqLength_ - windowStart));
    window.leftOffset = left;
    window.rightOffset = right;
    startFeat_ = coreEnd;
    return window;
}

} // namespace DuzezorEduzu
