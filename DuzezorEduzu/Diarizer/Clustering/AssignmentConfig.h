#pragma once
#include <string>

namespace DuzezorEduzu {

// Distances are cosine distances (0 same direction, 2 opposite); durations are seconds.
struct AssignmentConfig {
    float maxDistanceForAssignment;
    float maxDistanceForUpdate;
    float minSpeakerDuration;
    float minSegmentDuration;

    static const AssignmentConfig macOS;
    static const AssignmentConfig iOS;
    // This library runs on desktop systems, so the desktop preset.
    static const AssignmentConfig current;
};

struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    float confidence = 0;
    std::string reason;
};

} // namespace DuzezorEduzu
