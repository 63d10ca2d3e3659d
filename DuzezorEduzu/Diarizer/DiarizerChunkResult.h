#pragma once
#include <cstdint>
#include <vector>

namespace DuzezorEduzu {

// One chunk of a diarizer's predictions, frame-major (slot s of row r at r * numSpeakers + s):
// rows that will never change again, then rows the next chunk may still revise.
struct DiarizerChunkResult {
    std::vector<float> finalizedPredictions;
    std::int64_t finalizedFrameCount = 0;
    std::int64_t startFrame = 0; // absolute frame of the first finalized row
    std::vector<float> tentativePredictions;
    std::int64_t tentativeFrameCount = 0;

    DiarizerChunkResult() = default;
    DiarizerChunkResult(std::int64_t startFrame, std::vector<float> finalizedPredictions,
                        std::int64_t finalizedFrameCount, std::vector<float> tentativePredictions,
                        std::int64_t tentativeFrameCount);

    std::int64_t tentativeStartFrame() const { return startFrame + finalizedFrameCount; }

    // The value of `speaker` in row `frame` of the chunk's own rows; 0 outside them.
    float probability(int speaker, std::int64_t frame, int numSpeakers) const;
    float tentativeProbability(int speaker, std::int64_t frame, int numSpeakers) const;
};

} // namespace DuzezorEduzu
