#include "DuzezorEduzu/Diarizer/DiarizerChunkResult.h"

#include <cstdint>
#include <utility>

namespace DuzezorEduzu {

namespace {

float chunkValueAt(const std::vector<float> &predictions, std::int64_t rows, int speaker, std::int64_t frame,
                   int numSpeakers) {
    if (speaker < 0 || frame < 0 || speaker >= numSpeakers || frame >= rows)
        return 0.0f;
    // Against the rows the array holds before the product, which could wrap for a far frame.
    if (static_cast<std::uint64_t>(frame) >= predictions.size() / static_cast<std::size_t>(numSpeakers))
        return 0.0f;
    const auto index = static_cast<std::size_t>(frame) * static_cast<std::size_t>(numSpeakers) +
                       static_cast<std::size_t>(speaker);
    // A count that claims more rows than the array holds reads as outside too.
    return index < predictions.size() ? predictions[index] : 0.0f;
}

} // namespace

DiarizerChunkResult::DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                                         std::int64_t finalizedFrameCount,
                                         std::vector<float> tentativePredictions,
                                         std::int64_t tentativeFrameCount)
    : finalizedPredictions(std::move(finalizedPredictions)), finalizedFrameCount(finalizedFrameCount),
      startFrame(startFrame), tentativePredictions(std::move(tentativePredictions)),
      tentativeFrameCount(tentativeFrameCount) {}

float DiarizerChunkResult::probability(int speaker, std::int64_t frame, int numSpeakers) const {
    return chunkValueAt(finalizedPredictions, finalizedFrameCount, speaker, frame, numSpeakers);
}

float DiarizerChunkResult::tentativeProbability(int speaker, std::int64_t frame, int numSpeakers) const {
    return chunkValueAt(tentativePredictions, tentativeFrameCount, speaker, frame, numSpeakers);
}

} // namespace DuzezorEduzu
