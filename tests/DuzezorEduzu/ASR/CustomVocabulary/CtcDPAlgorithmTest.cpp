#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcDPAlgorithm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace DuzezorEduzu {
namespace {

using CtcDPAlgorithm::Detection;
using CtcDPAlgorithm::NEG;

// Three ids: tokens 0 and 1, blank 2. Every frame has the blank at -0.05 and the rest at -10 unless a
// frame is listed with its own values.
std::vector<std::vector<float>> dpWorkedMatrix(int frames,
                                               const std::map<int, std::map<int, float>> &frameValues) {
    std::vector<std::vector<float>> matrix(frames, std::vector<float>{-10.0f, -10.0f, -0.05f});
    for (const auto &[frame, values] : frameValues)
        for (const auto &[id, value] : values)
            matrix[frame][id] = value;
    return matrix;
}

// Frames 3 and 4 token 0, frames 5 to 7 blank at -0.2, frames 8 and 9 token 1.
std::vector<std::vector<float>> dpWildcardMatrix() {
    return dpWorkedMatrix(16, {{3, {{0, -0.1f}, {2, -5.0f}}},
                               {4, {{0, -0.1f}, {2, -5.0f}}},
                               {5, {{2, -0.2f}}},
                               {6, {{2, -0.2f}}},
                               {7, {{2, -0.2f}}},
                               {8, {{1, -0.1f}, {2, -5.0f}}},
                               {9, {{1, -0.1f}, {2, -5.0f}}}});
}

struct DpWorkedExample {
    const char *name;
    std::vector<std::vector<float>> matrix;
    std::vector<int> keyword;
    float minScore;
    std::vector<Detection> expected;
};

TEST(CtcDPAlgorithmTest, WorkedExamples) {
    const auto oneToken = dpWorkedMatrix(
        12, {{5, {{1, -0.1f}, {2, -5.0f}}}, {6, {{1, -0.1f}, {2, -5.0f}}}, {7, {{1, -0.1f}, {2, -5.0f}}}});
    std::map<int, std::map<int, float>> twoTokenFrames;
    for (int f = 3; f <= 5; ++f)
        twoTokenFrames[f] = {{0, -0.1f}, {2, -5.0f}};
    for (int f = 6; f <= 8; ++f)
        twoTokenFrames[f] = {{1, -0.1f}, {2, -5.0f}};
    const std::vector<DpWorkedExample> examples = {
        // The free prefix restarts the keyword at the latest frame of its run; only the plateau's last row
        // counts.
        {"one token", oneToken, {1}, -1.0f, {{-0.1f, 7, 8}}},
        {"two tokens", dpWorkedMatrix(14, twoTokenFrames), {0, 1}, -5.0f, {{-0.1f, 5, 7}}},
        // The wildcard covers frames 4 to 8 at no cost and keeps the earliest start.
        {"wildcard", dpWildcardMatrix(), {0, -1, 1}, -5.0f, {{-0.1f, 3, 10}}},
        {"blank frames paid without the wildcard", dpWildcardMatrix(), {0, 1}, -5.0f, {{-0.4f, 4, 9}}},
    };
    for (const auto &example : examples) {
        SCOPED_TRACE(example.name);
        const auto found =
            CtcDPAlgorithm::ctcWordSpotMultiple(example.matrix, example.keyword, example.minScore, true, 2);
        ASSERT_EQ(found.size(), example.expected.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_NEAR(found[i].score, example.expected[i].score, 1e-5f);
            EXPECT_EQ(found[i].startFrame, example.expected[i].startFrame);
            EXPECT_EQ(found[i].endFrame, example.expected[i].endFrame);
        }
    }
}

float dpBestScore(const std::vector<std::vector<float>> &matrix, const std::vector<int> &keyword,
                  int blankId) {
    const auto tables = CtcDPAlgorithm::fillDPTable(matrix, keyword, blankId);
    float best = NEG;
    for (std::size_t r = 0; r < tables.dp.rows; ++r)
        best = std::max(best, tables.dp(r, keyword.size()));
    return best;
}

TEST(CtcDPAlgorithmTest, EqualTokensNeedABlankFrameBetweenThem) {
    // Three frames of token 1 (blank -5): a repeat of 1 must pay for one blank frame.
    const auto ones = dpWorkedMatrix(
        3, {{0, {{1, -0.1f}, {2, -5.0f}}}, {1, {{1, -0.1f}, {2, -5.0f}}}, {2, {{1, -0.1f}, {2, -5.0f}}}});
    EXPECT_NEAR(dpBestScore(ones, {1, 1}, 2), -5.2f, 1e-5f);
    // Different tokens may follow each other directly.
    const auto zeroOne = dpWorkedMatrix(2, {{0, {{0, -0.1f}, {2, -5.0f}}}, {1, {{1, -0.1f}, {2, -5.0f}}}});
    EXPECT_NEAR(dpBestScore(zeroOne, {0, 1}, 2), -0.2f, 1e-5f);
    const auto twoOnes = dpWorkedMatrix(2, {{0, {{1, -0.1f}, {2, -5.0f}}}, {1, {{1, -0.1f}, {2, -5.0f}}}});
    EXPECT_LT(dpBestScore(twoOnes, {1, 1}, 2), -1e37f);
}

TEST(CtcDPAlgorithmTest, IdsOutsideTheRows) {
    // Token 0, a frame that fits nothing, token 1.
    const auto gap = dpWorkedMatrix(
        3, {{0, {{0, -0.1f}, {2, -10.0f}}}, {1, {{2, -10.0f}}}, {2, {{1, -0.1f}, {2, -10.0f}}}});
    // A blank id past the rows makes blank frames free.
    const auto freeBlank = CtcDPAlgorithm::ctcWordSpotMultiple(gap, std::vector<int>{0, 1}, -1.0f, true, 7);
    ASSERT_EQ(freeBlank.size(), 1u);
    EXPECT_NEAR(freeBlank[0].score, -0.1f, 1e-5f);
    EXPECT_EQ(freeBlank[0].startFrame, 0);
    EXPECT_EQ(freeBlank[0].endFrame, 3);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(gap, std::vector<int>{0, 1}, -1.0f, true, 2).empty());
    // A token past the rows is unreachable: nothing passes a real threshold.
    EXPECT_LT(dpBestScore(gap, {5}, 2), -1e38f);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(gap, std::vector<int>{5}, -1e30f, true, 2).empty());
}

TEST(CtcDPAlgorithmTest, NothingToFind) {
    const auto matrix = dpWorkedMatrix(2, {});
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(matrix, std::vector<int>{}, -100.0f, true, 2).empty());
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple({}, std::vector<int>{1}, -100.0f, true, 2).empty());
    EXPECT_TRUE(
        CtcDPAlgorithm::ctcWordSpotMultiple(matrix, std::vector<int>{0, 1, 0}, -100.0f, true, 2).empty());
    // An empty keyword gives the initial tables: one column of zeros.
    const auto tables = CtcDPAlgorithm::fillDPTable(matrix, std::vector<int>{}, 2);
    EXPECT_EQ(tables.dp.rows, 3u);
    EXPECT_EQ(tables.dp.columns, 1u);
    EXPECT_EQ(tables.dp(2, 0), 0.0f);
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount(std::vector<int>{0, -1, 1, -1}), 2u);
}

TEST(CtcDPAlgorithmTest, ThresholdIsInclusiveAndTheLastRowCanEndAnOccurrence) {
    const auto rising = dpWorkedMatrix(4, {{3, {{1, -0.5f}, {2, -5.0f}}}});
    const auto found = CtcDPAlgorithm::ctcWordSpotMultiple(rising, std::vector<int>{1}, -0.5f, false, 2);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].score, -0.5f, 1e-6f);
    EXPECT_EQ(found[0].startFrame, 3);
    EXPECT_EQ(found[0].endFrame, 4);
    EXPECT_TRUE(CtcDPAlgorithm::ctcWordSpotMultiple(rising, std::vector<int>{1}, -0.4f, false, 2).empty());
}

TEST(CtcDPAlgorithmTest, MergeOfOverlaps) {
    struct DpMergeCase {
        std::vector<Detection> input;
        std::vector<Detection> expected;
    };
    const std::vector<DpMergeCase> cases = {
        // The higher score's start wins.
        {{{-1.0f, 10, 20}, {-0.5f, 18, 25}}, {{-0.5f, 18, 25}}},
        {{{-0.5f, 10, 20}, {-1.0f, 18, 25}}, {{-0.5f, 10, 25}}},
        // An end equal to the next start merges; equal scores keep the earlier start.
        {{{-1.0f, 10, 20}, {-1.0f, 20, 30}}, {{-1.0f, 10, 30}}},
        // Sorted by start first; a gap keeps both.
        {{{-2.0f, 30, 35}, {-1.0f, 10, 20}}, {{-1.0f, 10, 20}, {-2.0f, 30, 35}}},
    };
    for (const auto &mergeCase : cases)
        EXPECT_EQ(CtcDPAlgorithm::mergeOverlaps(mergeCase.input), mergeCase.expected);
}

} // namespace
} // namespace DuzezorEduzu
