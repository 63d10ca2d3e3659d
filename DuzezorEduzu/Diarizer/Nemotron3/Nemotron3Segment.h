#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// One stretch of speech by one speaker slot.
struct Nemotron3Segment {
    std::int64_t speakerIndex = 0;
    float startSeconds = 0.0f;
    float endSeconds = 0.0f;
};

} // namespace DuzezorEduzu
