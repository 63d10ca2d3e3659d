#include "DuzezorEduzu/ASR/TokenStreams/MergeTokenStreams.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Tokens = std::vector<int64_t>;

Tokens mergeTestRange(int64_t first, int64_t count) {
    Tokens tokens(static_cast<std::size_t>(count));
    std::iota(tokens.begin(), tokens.end(), first);
    return tokens;
}

Tokens mergeTestJoin(Tokens left, const Tokens &right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

TEST(MergeTokenStreamsTest, JoinsAtTheLongestSharedRun) {
    // Letters as tokens: a = 1, b = 2, ...
    enum : int64_t { a = 1, b, c, d, e, f, g, h, x = 24, y };
    const Tokens longTail = mergeTestJoin({1, 2, 3, 4}, mergeTestRange(100, 32));
    const struct {
        const char *name;
        Tokens prefix, suffix;
        int64_t windowTokens, minMatch;
        Tokens expected;
    } cases[] = {
        {"empty prefix", {}, {a, b}, 32, 4, {a, b}},
        {"empty suffix", {a, b}, {}, 32, 4, {a, b}},
        {"both empty", {}, {}, 32, 4, {}},
        {"overlap of four", {a, b, c, d, e, f}, {c, d, e, f, g, h}, 32, 4, {a, b, c, d, e, f, g, h}},
        {"prefix tokens after the run stay",
         {a, b, c, d, e, f, x, y},
         {c, d, e, f, g},
         32,
         4,
         {a, b, c, d, e, f, x, y, g}},
        {"three shared tokens keep both copies", {a, b, c, d}, {b, c, d, e}, 32, 4, {a, b, c, d, b, c, d, e}},
        {"five shared tokens then one more",
         {x, a, b, c, d, e},
         {a, b, c, d, e, y},
         32,
         4,
         {x, a, b, c, d, e, y}},
        {"suffix tokens before the run are dropped too",
         {a, b, c, d, e},
         {x, y, b, c, d, e, f},
         32,
         4,
         {a, b, c, d, e, f}},
        // Runs 1 2 3 4 and 5 6 7 8 are equally long; the first ends earlier in the prefix.
        {"equal runs: earliest end in the prefix",
         {1, 2, 3, 4, 9, 5, 6, 7, 8},
         {5, 6, 7, 8, 0, 1, 2, 3, 4, 10},
         32,
         4,
         {1, 2, 3, 4, 9, 5, 6, 7, 8, 10}},
        {"equal runs: earliest end in the suffix",
         {1, 2, 3, 4},
         {1, 2, 3, 4, 7, 1, 2, 3, 4, 8},
         32,
         4,
         {1, 2, 3, 4, 7, 1, 2, 3, 4, 8}},
        {"a longer run beats an earlier one",
         {1, 2, 3, 4, 9, 5, 6, 7, 8, 11},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12},
         32,
         4,
         {1, 2, 3, 4, 9, 5, 6, 7, 8, 11, 12}},
        {"only the prefix's last window is searched",
         longTail,
         {1, 2, 3, 4, 5},
         32,
         4,
         mergeTestJoin(longTail, {1, 2, 3, 4, 5})},
        {"a wider window finds it", longTail, {1, 2, 3, 4, 5}, 36, 4, mergeTestJoin(longTail, {5})},
        {"only the suffix's first window is searched",
         {1, 2, 3, 4},
         {9, 1, 2, 3, 4, 5},
         4,
         4,
         {1, 2, 3, 4, 9, 1, 2, 3, 4, 5}},
        {"the suffix window reaching the run's end", {1, 2, 3, 4}, {9, 1, 2, 3, 4, 5}, 5, 4, {1, 2, 3, 4, 5}},
        {"no window compares nothing", {1, 2, 3, 4}, {1, 2, 3, 4, 5}, -1, 4, {1, 2, 3, 4, 1, 2, 3, 4, 5}},
        {"nothing shared with no minimum", {1, 2}, {3, 4}, 32, 0, {1, 2, 3, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DuzezorEduzu::mergeTokenStreams(c.prefix, c.suffix, c.windowTokens, c.minMatch),
                  c.expected);
    }
}

} // namespace
