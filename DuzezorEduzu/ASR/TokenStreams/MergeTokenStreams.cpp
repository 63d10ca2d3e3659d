#include "DuzezorEduzu/ASR/TokenStreams/MergeTokenStreams.h"

#include <algorithm>

namespace DuzezorEduzu {

std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t> &prefix, const std::vector<int64_t> &suffix,
                                       int64_t windowTokens, int64_t minMatch) {
    if (prefix.empty())
        return suffix;
    if (suffix.empty())
        return prefix;

    // A negative window compares nothing, like an empty one.
    const std::size_t window = static_cast<std::size_t>(std::max<int64_t>(windowTokens, 0));
    const std::size_t aCount = std::min(window, prefix.size());
    const std::size_t bCount = std::min(window, suffix.size());
    const int64_t *a = prefix.data() + (prefix.size() - aCount);
    const int64_t *b = suffix.data();

    // Run lengths ending at a[i] and b[j], one row at a time; only a strictly longer run replaces the
    // best, which keeps the earliest ends on ties.
    std::vector<int64_t> previous(bCount + 1, 0), current(bCount + 1, 0);
    int64_t best = 0;
    std::size_t end = 0; // position in the suffix just after the best run
    for (std::size_t i = 0; i < aCount; ++i) {
        for (std::size_t j = 0; j < bCount; ++j) {
            current[j + 1] = a[i] == b[j] ? previous[j] + 1 : 0;
            if (current[j + 1] > best) {
                best = current[j + 1];
                end = j + 1;
            }
        }
        std::swap(previous, current);
    }

    std::vector<int64_t> merged(prefix);
    const std::size_t from = best >= minMatch ? end : 0;
    merged.insert(merged.end(), suffix.begin() + static_cast<std::ptrdiff_t>(from), suffix.end());
    return merged;
}

} // namespace DuzezorEduzu
