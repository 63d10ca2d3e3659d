#pragma once
#include <cstdint>
#include <vector>

namespace DuzezorEduzu {

// One chunk's speaker probabilities per output frame, frame-major.
struct Nemotron3ChunkResult {
    std::vector<float> probabilities; // frameCount x numSpeakers
    std::int64_t frameCount = 0;
    std::int64_t numSpeakers = 0;
};

} // namespace DuzezorEduzu
