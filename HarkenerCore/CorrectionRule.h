#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace HarkenerCore {

// One learned word correction: replace `wrong` by `right` on whole words.
struct CorrectionRule {
    std::string wrong;
    std::string right;
    std::chrono::system_clock::time_point learnedAt;
    int64_t timesLearned = 0;
    int64_t timesApplied = 0;

    // The rule's identity: `wrong` lowercased.
    std::string id() const;
    bool operator==(const CorrectionRule &) const = default;
};

} // namespace HarkenerCore
