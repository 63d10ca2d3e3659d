#pragma once
#include "DuzezorEduzu/ASR/Shared/CommitReason.h"

#include <chrono>
#include <optional>
#include <string>

namespace DuzezorEduzu {

// One change of a punctuation commit layer, as a display needs it.
struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    // The committed text directly followed by the ghost text.
    std::string totalText;
    // Absent when the update committed nothing.
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

} // namespace DuzezorEduzu
