#pragma once
#include <cstdint>
#include <vector>

namespace DuzezorEduzu {

// One chunk window of log-mel frames as the model takes it: `length` real frames first, zeros up to
// the window's capacity, with `leftOffset` and `rightOffset` context frames inside the real ones.
struct Nemotron3ChunkWindow {
    std::vector<float> features; // chunkMelFrames x melFeatures, frame-major
    std::int64_t length = 0;
    std::int64_t leftOffset = 0;
    std::int64_t rightOffset = 0;
};

} // namespace DuzezorEduzu
