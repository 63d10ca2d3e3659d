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

    // Counters read from the file may already stand at the limit: they stop there rather than wrap.
    static int64_t addedCount(int64_t count, int64_t more) {
        int64_t sum;
        if (__builtin_add_overflow(count, more, &sum))
            return more > 0 ? INT64_MAX : INT64_MIN;
        return sum;
    }
};

} // namespace HarkenerCore
