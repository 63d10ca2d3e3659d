#pragma once
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The online diarizer's verdict on a piece of audio: one human-readable text per problem found.
struct AudioValidationResult {
    bool isValid = false;
    float durationSeconds = 0;
    std::vector<std::string> issues;
};

} // namespace DuzezorEduzu
