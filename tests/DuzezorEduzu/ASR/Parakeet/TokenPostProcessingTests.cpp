#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace DuzezorEduzu;
using namespace DuzezorEduzu::TokenPostProcessing;

namespace {

const std::string W = "\xE2\x96\x81"; // word-start marker

Vocabulary vocabulary() {
    return {{1, W + "hel"}, {2, "lo"}, {3, W + "world"}, {4, "."}, {5, ""}, {6, W}, {7, "\t"}};
}

class EmissionDelay {
public:
    explicit EmissionDelay(const char *value) {
        if (value)
            setenv("TDT_EMISSION_DELAY_FRAMES", value, 1);
        else
            unsetenv("TDT_EMISSION_DELAY_FRAMES");
    }
    ~EmissionDelay() { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }
};

} // namespace

TEST(TokenPostProcessingTest, TextJoinsPiecesAndTurnsMarkersIntoSpaces) {
    const Vocabulary v = vocabulary();
    EXPECT_EQ(convertTokensToText(v, {1, 2, 3}), "hello world");
    EXPECT_EQ(convertTokensToText(v, {1, 99, 2, 5, 3, 4}), "hello world.");
    EXPECT_EQ(convertTokensToText(v, {}), "");
    EXPECT_EQ(convertTokensToText(v, {6, 7, 6}), "");
    // Non-breaking and ideographic spaces are trimmed too; inner spaces stay.
    Vocabulary wide{{1, "\xC2\xA0" + W + "a"}, {2, W + "b\xE3\x80\x80"}};
    EXPECT_EQ(convertTokensToText(wide, {1, 2}), "a b");
    // Newlines are not horizontal whitespace.
    EXPECT_EQ(convertTokensToText(Vocabulary{{1, "\nx\n"}}, {1}), "\nx\n");
}

TEST(TokenPostProcessingTest, TimingTokenShowsEveryMarkerAsASpace) {
    EXPECT_EQ(normalizedTimingToken(W + "a" + W + W + "b"), " a  b");
    EXPECT_EQ(normalizedTimingToken("plain"), "plain");
}

TEST(TokenPostProcessingTest, TimingsWithoutDurationsLastUntilTheNextToken) {
    EmissionDelay delay(nullptr);
    auto t = createTokenTimings(vocabulary(), {1, 2}, {10, 12}, {0.9f, 0.8f}, {});
    ASSERT_EQ(t.size(), 2u);
    EXPECT_DOUBLE_EQ(t[0].startTime, 9 * 0.08);
    EXPECT_DOUBLE_EQ(t[0].endTime, 11 * 0.08);
    EXPECT_DOUBLE_EQ(t[1].startTime, 11 * 0.08);
    EXPECT_DOUBLE_EQ(t[1].endTime, 11 * 0.08 + 0.08);
    EXPECT_EQ(t[0].token, " hel");
    EXPECT_EQ(t[1].token, "lo");
    EXPECT_EQ(t[0].tokenId, 1);
    EXPECT_FLOAT_EQ(t[1].confidence, 0.8f);
}

TEST(TokenPostProcessingTest, TimingsUseDurationsWhenGiven) {
    EmissionDelay delay(nullptr);
    auto t = createTokenTimings(vocabulary(), {1, 2}, {10, 12}, {0.9f, 0.8f}, {2, 0});
    ASSERT_EQ(t.size(), 2u);
    EXPECT_DOUBLE_EQ(t[0].endTime, 9 * 0.08 + 2 * 0.08);
    EXPECT_DOUBLE_EQ(t[1].endTime, 11 * 0.08 + 0.08);
    // A shorter duration list processes only its length.
    EXPECT_EQ(createTokenTimings(vocabulary(), {1, 2, 3}, {1, 2, 3}, {1, 1, 1}, {1}).size(), 1u);
}

TEST(TokenPostProcessingTest, TimingsSortByFrameAndNameUnknownIds) {
    EmissionDelay delay(nullptr);
    auto t = createTokenTimings(vocabulary(), {3, 42, 1}, {20, 5, 5}, {0.3f, 0.2f, 0.1f}, {});
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].tokenId, 42); // equal frames keep input order
    EXPECT_EQ(t[0].token, "token_42");
    EXPECT_EQ(t[1].tokenId, 1);
    EXPECT_EQ(t[2].tokenId, 3);
    EXPECT_DOUBLE_EQ(t[0].endTime, t[0].startTime + 0.08); // next token starts at the same time
    EXPECT_DOUBLE_EQ(t[1].endTime, 19 * 0.08);
}

TEST(TokenPostProcessingTest, MismatchedListsGiveNoTimings) {
    EXPECT_TRUE(createTokenTimings(vocabulary(), {1, 2, 3}, {1, 2}, {1, 1, 1}, {}).empty());
    EXPECT_TRUE(createTokenTimings(vocabulary(), {1, 2}, {1, 2}, {1}, {}).empty());
    EXPECT_TRUE(createTokenTimings(vocabulary(), {}, {}, {}, {}).empty());
}

TEST(TokenPostProcessingTest, EmissionDelayComesFromTheEnvironment) {
    struct Case {
        const char *value;
        double expectedStart; // for frame 10
    };
    const Case cases[] = {{nullptr, 0.72}, {"abc", 0.72}, {"", 0.72},    {"0", 0.80}, {"+3", 0.56},
                          {"-2", 0.96},    {"2x", 0.72},  {"+-1", 0.72}, {"50", 0.0}, {" 1", 0.72}};
    for (const Case &c : cases) {
        EmissionDelay delay(c.value);
        auto t = createTokenTimings(vocabulary(), {1}, {10}, {1.0f}, {});
        ASSERT_EQ(t.size(), 1u);
        EXPECT_NEAR(t[0].startTime, c.expectedStart, 1e-12) << (c.value ? c.value : "(unset)");
    }
    EmissionDelay delay(nullptr);
    auto t = createTokenTimings(vocabulary(), {1}, {0}, {1.0f}, {});
    EXPECT_EQ(t[0].startTime, 0.0);
}

TEST(TokenPostProcessingTest, ConfidenceIsTheClampedMean) {
    AppLogger logger("ASR");
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 2, true, {0.9f, 0.9f}), 0.1f);
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 2, false, {0.9f, 0.7f}), 0.8f);
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 2, false, {0.02f, 0.04f}), 0.1f);
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 1, false, {1.5f}), 1.0f);
    test_support::LogCapture log("");
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 3, false, {0.9f, 0.7f}), 0.5f);
    EXPECT_FLOAT_EQ(calculateConfidence(logger, 3, false, {}), 0.5f);
    EXPECT_TRUE(log.contains("Expected token confidences but got none - this should not happen"));
}

TEST(TokenPostProcessingTest, OverlapRemoval) {
    AppLogger logger("ASR");
    struct Case {
        std::vector<int> previous, current;
        std::optional<std::vector<int>> previousTimes, currentTimes;
        std::optional<std::set<int>> punctuation;
        std::vector<int> expected;
        int removed;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, {3, 4, 5}, {}, {}, {}, {5}, 2},
        {{1, 2, 3}, {3, 9}, {}, {}, {}, {3, 9}, 0},
        {{1, 2, 3}, {3, 9}, {}, {}, std::set<int>{3}, {9}, 1},
        {{}, {3, 9}, {}, {}, {}, {3, 9}, 0},
        {{1, 2}, {}, {}, {}, {}, {}, 0},
        // Frames too far apart are no overlap; a frame of -1 (times missing) always passes.
        {{1, 2, 3, 4},
         {3, 4, 5},
         std::vector<int>{0, 10, 20, 30},
         std::vector<int>{80, 90, 100},
         {},
         {3, 4, 5},
         0},
        {{1, 2, 3, 4}, {3, 4, 5}, std::vector<int>{0, 10, 20, 30}, std::vector<int>{21, 29, 40}, {}, {5}, 2},
        {{1, 2, 3, 4}, {3, 4, 5}, std::vector<int>{0, 10, 20}, std::vector<int>{80, 90, 100}, {}, {5}, 2},
        // Nearby repeat: [7, 8] ends three tokens before the end of previous, starts at 1 in current.
        {{5, 7, 8, 1, 2, 3}, {9, 7, 8, 6}, {}, {}, {}, {6}, 3},
        // Punctuation skip, then the repeat [1, 2] near the end of previous.
        {{1, 2, 4}, {4, 1, 2, 6}, {}, {}, std::set<int>{4}, {6}, 3},
        // Punctuation skip followed by an exact overlap.
        {{1, 4, 5}, {5, 4, 5, 6}, {}, {}, std::set<int>{5}, {6}, 3},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        auto r = removeDuplicateTokenSequence(logger, c.previous, c.current, 12, c.previousTimes,
                                              c.currentTimes, 2, c.punctuation, 20);
        EXPECT_EQ(r.deduped, c.expected) << "case " << i;
        EXPECT_EQ(r.removedCount, c.removed) << "case " << i;
    }
}

TEST(TokenPostProcessingTest, OverlapRemovalLimitsAndLogs) {
    AppLogger logger("ASR");
    test_support::LogCapture log("");
    // maxOverlap 2 limits the exact overlap to two tokens; the nearby search then finds nothing shorter.
    auto r = removeDuplicateTokenSequence(logger, {1, 2, 3, 4}, {2, 3, 4, 5}, 2, {}, {}, 0, {}, 20);
    EXPECT_EQ(r.removedCount, 3); // nearby repeat [2,3,4] at current start 0
    EXPECT_TRUE(log.contains("Found duplicate sequence length=3 at currStart=0 (boundarySearch=20)"));
    r = removeDuplicateTokenSequence(logger, {1, 2, 3, 4}, {3, 4, 5}, 12, {}, {}, 0, {}, 20);
    EXPECT_TRUE(log.contains("Found exact suffix-prefix overlap of length 2"));
    // A repeat beyond the boundary search window is kept.
    r = removeDuplicateTokenSequence(logger, {7, 8, 1}, {0, 0, 7, 8}, 12, {}, {}, 0, {}, 2);
    EXPECT_EQ(r.removedCount, 0);
    r = removeDuplicateTokenSequence(logger, {7, 8, 1}, {0, 0, 7, 8}, 12, {}, {}, 0, {}, 3);
    EXPECT_EQ(r.removedCount, 4);
}
