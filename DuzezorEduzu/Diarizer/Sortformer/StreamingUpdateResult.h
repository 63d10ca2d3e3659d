#pragma once
#include <cstdint>
#include <vector>

namespace DuzezorEduzu {

// Speaker probabilities of one chunk after a cache update, frame-major: the core frames, which are
// final, and the look-ahead frames, which the next chunk revises.
struct StreamingUpdateResult {
    std::vector<float> confirmed;
    std::vector<float> tentative;
    int numSpeakers = 0; // never 0 in a result of the updater

    std::int64_t confirmedFrameCount() const {
        return static_cast<std::int64_t>(confirmed.size()) / numSpeakers;
    }
    std::int64_t tentativeFrameCount() const {
        return static_cast<std::int64_t>(tentative.size()) / numSpeakers;
    }
};

} // namespace DuzezorEduzu
