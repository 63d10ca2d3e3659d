#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenTiming.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// What the sliding-window recogniser publishes for every window it decodes: that window's text (not the
// transcript), whether it confirmed, and the tokens it added with their stream times.
struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0.0f;
    std::chrono::system_clock::time_point timestamp;
    std::vector<int> tokenIds;
    std::vector<TokenTiming> tokenTimings;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // The text of each token timing, in order.
    std::vector<std::string> tokens() const;
};

} // namespace DuzezorEduzu
