#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace DuzezorEduzu {
namespace {

// A vocabulary of 32 tokens with the blank at 32.
constexpr int spotterBlank = 32;
constexpr int spotterClasses = 33;

// `lead` frames of pure blank, then one frame per token (the token at `value`, everything else -100),
// then `tail` frames of pure blank.
std::vector<std::vector<float>> spotterMatrix(const std::vector<int> &tokens, float value, int lead = 2,
                                              int tail = 2) {
    std::vector<float> blank(spotterClasses, -100.0f);
    blank[spotterBlank] = 0.0f;
    std::vector<std::vector<float>> matrix(lead, blank);
    for (int token : tokens) {
        std::vector<float> row(spotterClasses, -100.0f);
        row[token] = value;
        matrix.push_back(row);
    }
    matrix.insert(matrix.end(), tail, blank);
    return matrix;
}

std::vector<int> spotterTokens(int count) {
    std::vector<int> tokens;
    for (int i = 0; i < count; ++i)
        tokens.push_back(6 + i);
    return tokens;
}

CustomVocabularyContext spotterVocabulary(std::vector<CustomVocabularyTerm> terms, int minTermLength = 0) {
    return CustomVocabularyContext(std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, minTermLength);
}

class CtcKeywordSpotterTest : public testing::Test {
protected:
    // The searches run no model.
    CtcKeywordSpotter spotter{CtcModels{}, spotterBlank};
};

TEST_F(CtcKeywordSpotterTest, ThresholdGrowsWithTokensBeyondThree) {
    struct SpotterThresholdCase {
        int tokens;
        std::optional<float> minScore;
        float threshold;
    };
    const std::vector<SpotterThresholdCase> cases = {
        {2, -8.0f, -8.0f},  {3, -8.0f, -8.0f},         {4, -8.0f, -9.0f},
        {6, -8.0f, -11.0f}, {2, std::nullopt, -15.0f}, {6, std::nullopt, -15.0f},
    };
    EXPECT_EQ(spotter.blankId(), spotterBlank);
    for (const auto &thresholdCase : cases) {
        const auto tokens = spotterTokens(thresholdCase.tokens);
        const auto vocabulary =
            spotterVocabulary({CustomVocabularyTerm("term", std::nullopt, std::nullopt, tokens)});
        SCOPED_TRACE(thresholdCase.tokens);
        // Each token frame at the value, so the normalised score is the value itself.
        const auto justAbove = spotter.spotKeywordsFromLogProbs(
            spotterMatrix(tokens, thresholdCase.threshold + 0.1f), 0.08, vocabulary, thresholdCase.minScore);
        ASSERT_EQ(justAbove.detections.size(), 1u);
        EXPECT_NEAR(justAbove.detections[0].score, thresholdCase.threshold + 0.1f, 1e-4f);
        const auto justBelow = spotter.spotKeywordsFromLogProbs(
            spotterMatrix(tokens, thresholdCase.threshold - 0.1f), 0.08, vocabulary, thresholdCase.minScore);
        EXPECT_TRUE(justBelow.detections.empty());
    }
}

TEST_F(CtcKeywordSpotterTest, WhichTermsAreSearched) {
    const auto tokens = spotterTokens(2);
    const auto matrix = spotterMatrix(tokens, -0.5f);
    const auto vocabulary = spotterVocabulary(
        {
            CustomVocabularyTerm("ab", std::nullopt, std::nullopt, tokens),  // too short
            CustomVocabularyTerm("abc", std::nullopt, std::nullopt, tokens), // token ids
            CustomVocabularyTerm("abcd", std::nullopt, std::nullopt, std::vector<int>{99},
                                 tokens), // CTC ids first
            CustomVocabularyTerm("abcde", std::nullopt, std::nullopt, tokens,
                                 std::vector<int>{}),                                   // empty CTC ids
            CustomVocabularyTerm("abcdef"),                                             // no tokens
            CustomVocabularyTerm("a\u0301b\u0301", std::nullopt, std::nullopt, tokens), // two characters
        },
        3);
    const auto result = spotter.spotKeywordsFromLogProbs(matrix, 0.08, vocabulary, std::nullopt);
    std::vector<std::string> found;
    for (const auto &detection : result.detections)
        found.push_back(detection.term.text());
    EXPECT_EQ(found, (std::vector<std::string>{"abc", "abcd"}));
    EXPECT_EQ(result.totalFrames, static_cast<int>(matrix.size()));
    EXPECT_EQ(result.logProbs, matrix);
    EXPECT_EQ(result.frameDuration, 0.08);
}

TEST_F(CtcKeywordSpotterTest, DetectionTimes) {
    const auto tokens = spotterTokens(8);
    const auto result = spotter.spotKeywordsFromLogProbs(
        spotterMatrix(tokens, -0.5f, 12, 3), 0.08,
        spotterVocabulary({CustomVocabularyTerm("term", std::nullopt, std::nullopt, tokens)}), std::nullopt);
    ASSERT_EQ(result.detections.size(), 1u);
    const auto &detection = result.detections[0];
    EXPECT_EQ(detection.startFrame, 12);
    EXPECT_EQ(detection.endFrame, 20);
    EXPECT_DOUBLE_EQ(detection.startTime, 0.96);
    EXPECT_DOUBLE_EQ(detection.endTime, 1.6);
    EXPECT_EQ(detection.totalFrames, 23);
}

TEST_F(CtcKeywordSpotterTest, EmptyMatrixGivesTheEmptyResult) {
    const auto result = spotter.spotKeywordsFromLogProbs(
        {}, 0.08,
        spotterVocabulary({CustomVocabularyTerm("abc", std::nullopt, std::nullopt, spotterTokens(1))}),
        std::nullopt);
    EXPECT_TRUE(result.detections.empty());
    EXPECT_EQ(result.frameDuration, 0.0);
    EXPECT_EQ(result.totalFrames, 0);
}

TEST_F(CtcKeywordSpotterTest, ConstrainedSearch) {
    const auto tokens = spotterTokens(2);
    // Frames 0 and 1 hold the tokens, then 10 blank frames, then the tokens again at 12 and 13.
    auto matrix = spotterMatrix(tokens, -0.5f, 0, 10);
    const auto again = spotterMatrix(tokens, -0.25f, 0, 0);
    matrix.insert(matrix.end(), again.begin(), again.end());
    const float minusInfinity = -std::numeric_limits<float>::infinity();
    struct SpotterWindowCase {
        const char *name;
        int start;
        int end;
        CtcDPAlgorithm::Detection expected;
    };
    const std::vector<SpotterWindowCase> cases = {
        {"start before the matrix", -5, 6, {-0.5f, 0, 2}},
        {"end past the matrix", 6, 40, {-0.25f, 12, 14}},
        {"window frames shifted back", 11, 14, {-0.25f, 12, 14}},
        {"best of the whole matrix", 0, 14, {-0.25f, 12, 14}},
        {"window shorter than the tokens", 5, 6, {minusInfinity, 5, 5}},
        {"empty window", 9, 3, {minusInfinity, 9, 9}},
    };
    for (const auto &windowCase : cases) {
        SCOPED_TRACE(windowCase.name);
        const auto found = spotter.ctcWordSpotConstrained(matrix, tokens, windowCase.start, windowCase.end);
        if (std::isinf(windowCase.expected.score))
            EXPECT_EQ(found.score, windowCase.expected.score);
        else
            EXPECT_NEAR(found.score, windowCase.expected.score, 1e-5f);
        EXPECT_EQ(found.startFrame, windowCase.expected.startFrame);
        EXPECT_EQ(found.endFrame, windowCase.expected.endFrame);
    }
    EXPECT_EQ(spotter.ctcWordSpotConstrained(matrix, std::vector<int>{}, 0, 14).score, minusInfinity);
    // Only wildcards: nothing to divide by, the best value is returned as it is.
    const auto wildcards = spotter.ctcWordSpotConstrained(matrix, std::vector<int>{-1, -1}, 0, 14);
    EXPECT_EQ(wildcards.score, 0.0f);
    // A token that no frame can emit: the most negative float, undivided by nothing.
    const auto impossible = spotter.ctcWordSpotConstrained(matrix, std::vector<int>{40}, 0, 14);
    EXPECT_LT(impossible.score, -1e38f);
}

TEST(CtcKeywordSpotterSoftmaxTest, ApplyLogSoftmax) {
    const float ln2 = std::log(2.0f);
    struct SoftmaxCase {
        int blankId;
        float temperature;
        float blankBias;
        std::vector<float> expected;
    };
    const std::vector<SoftmaxCase> cases = {
        {0, 1.0f, 0.0f, {-ln2, -ln2}},
        {1, 1.0f, 1.0f, {-ln2, -ln2 - 1.0f}},
        {5, 1.0f, 1.0f, {-ln2, -ln2}}, // blank outside the row: no bias
        {-1, 1.0f, 1.0f, {-ln2, -ln2}},
    };
    for (const auto &softmaxCase : cases) {
        const auto result = CtcKeywordSpotter::applyLogSoftmax(
            {{0.0f, 0.0f}, {}}, softmaxCase.blankId, softmaxCase.temperature, softmaxCase.blankBias);
        ASSERT_EQ(result.size(), 2u);
        ASSERT_EQ(result[0].size(), 2u);
        EXPECT_FLOAT_EQ(result[0][0], softmaxCase.expected[0]);
        EXPECT_FLOAT_EQ(result[0][1], softmaxCase.expected[1]);
        EXPECT_TRUE(result[1].empty());
    }
    // A temperature divides the scores before normalising.
    const auto warm = CtcKeywordSpotter::applyLogSoftmax({{0.0f, 2.0f}}, 0, 2.0f, 0.0f);
    EXPECT_NEAR(warm[0][1] - warm[0][0], 1.0f, 1e-6f);
    EXPECT_NEAR(std::exp(warm[0][0]) + std::exp(warm[0][1]), 1.0f, 1e-6f);
}

} // namespace
} // namespace DuzezorEduzu
