#pragma once
#include "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatch.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

// Alignment of two token sequences that transcribe overlapping audio. The element types are the
// callers'; whether two elements stand for the same token is the caller's `matcher`, which always
// gets the element of the first sequence first. Inputs are only read.
namespace DuzezorEduzu::SequenceMatcher {

// The longest common subsequence under `matcher`, one match of length 1 per pair, both indices
// rising. Among equally long alignments the walk back favours later left elements. An empty side
// gives no match.
template <typename Left, typename Right, typename Matcher>
std::vector<SequenceMatch> findLongestCommonSubsequence(const Left &left, const Right &right,
                                                        Matcher &&matcher) {
    const auto n = static_cast<std::int64_t>(std::size(left));
    const auto m = static_cast<std::int64_t>(std::size(right));
    if (n == 0 || m == 0)
        return {};
    const std::int64_t width = m + 1;
    std::vector<std::int32_t> table(static_cast<std::size_t>((n + 1) * width), 0);
    auto cell = [&](std::int64_t i, std::int64_t j) -> std::int32_t & {
        return table[static_cast<std::size_t>(i * width + j)];
    };
    for (std::int64_t i = 1; i <= n; ++i)
        for (std::int64_t j = 1; j <= m; ++j)
            cell(i, j) =
                matcher(left[static_cast<std::size_t>(i - 1)], right[static_cast<std::size_t>(j - 1)])
                    ? cell(i - 1, j - 1) + 1
                    : std::max(cell(i - 1, j), cell(i, j - 1));

    std::vector<SequenceMatch> matches;
    std::int64_t i = n, j = m;
    while (i >= 1 && j >= 1) {
        if (matcher(left[static_cast<std::size_t>(i - 1)], right[static_cast<std::size_t>(j - 1)])) {
            matches.push_back({i - 1, j - 1, 1});
            --i;
            --j;
        } else if (cell(i - 1, j) > cell(i, j - 1)) {
            --i;
        } else {
            --j; // ties move along the right sequence
        }
    }
    std::reverse(matches.begin(), matches.end());
    return matches;
}

namespace detail {
template <typename Left, typename Right, typename Matcher>
bool runMatches(const Left &left, std::int64_t leftStart, const Right &right, std::int64_t rightStart,
                std::int64_t length, Matcher &matcher) {
    for (std::int64_t t = 0; t < length; ++t)
        if (!matcher(left[static_cast<std::size_t>(leftStart + t)],
                     right[static_cast<std::size_t>(rightStart + t)]))
            return false;
    return true;
}
} // namespace detail

// The longest run of at least two elements that ends `previous` and starts `current`, at most
// `maxOverlap` long. A one-element overlap never counts.
template <typename Left, typename Right, typename Matcher>
std::optional<SequenceMatch> findSuffixPrefixMatch(const Left &previous, const Right &current,
                                                   std::int64_t maxOverlap, Matcher &&matcher) {
    const auto previousCount = static_cast<std::int64_t>(std::size(previous));
    const auto currentCount = static_cast<std::int64_t>(std::size(current));
    const std::int64_t longest = std::min({previousCount, currentCount, maxOverlap});
    for (std::int64_t length = longest; length >= 2; --length)
        if (detail::runMatches(previous, previousCount - length, current, 0, length, matcher))
            return SequenceMatch{previousCount - length, 0, length};
    return std::nullopt;
}

// A run of at least two elements from the last `maxSearchLength` of `previous` that recurs at one of
// the first `boundarySearchFrames` positions of `current`. Longer runs first, then earlier starts in
// `previous`, then in `current`. A `maxSearchLength` below 2 or a negative `boundarySearchFrames`
// finds nothing.
template <typename Left, typename Right, typename Matcher>
std::optional<SequenceMatch> findBoundedSubstringMatch(const Left &previous, const Right &current,
                                                       std::int64_t maxSearchLength,
                                                       std::int64_t boundarySearchFrames, Matcher &&matcher) {
    const auto previousCount = static_cast<std::int64_t>(std::size(previous));
    const auto currentCount = static_cast<std::int64_t>(std::size(current));
    if (previousCount < 2 || currentCount < 2 || maxSearchLength < 2 || boundarySearchFrames < 0)
        return std::nullopt;
    const std::int64_t firstLeftStart = std::max<std::int64_t>(0, previousCount - maxSearchLength);
    for (std::int64_t length = std::min(currentCount, maxSearchLength); length >= 2; --length) {
        const std::int64_t rightStarts = std::min(currentCount - length + 1, boundarySearchFrames);
        for (std::int64_t j = firstLeftStart; j <= previousCount - length; ++j)
            for (std::int64_t k = 0; k < rightStarts; ++k)
                if (detail::runMatches(previous, j, current, k, length, matcher))
                    return SequenceMatch{j, k, length};
    }
    return std::nullopt;
}

} // namespace DuzezorEduzu::SequenceMatcher
