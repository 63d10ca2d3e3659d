#pragma once
#include <optional>

namespace DuzezorEduzu {

// The speaker-count bounds clustering must respect, settled from what the user asked for.
struct SpeakerCountConstraints {
    std::optional<int> numSpeakers;
    int minSpeakers = 1;
    int maxSpeakers = 1;

    // Bounds within [1, numEmbeddings] (at least 1); an exact count wins over min and max, and a
    // minimum above the maximum is lowered to it with a warning.
    static SpeakerCountConstraints resolve(int numEmbeddings, std::optional<int> numSpeakers,
                                           std::optional<int> minSpeakers, std::optional<int> maxSpeakers);
};

} // namespace DuzezorEduzu
