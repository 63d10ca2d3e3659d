#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxAlignmentAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace DuzezorEduzu {
namespace {

constexpr int analyzerConditioning = 2;
constexpr int analyzerEos = 6;

// An attention row over the whole sequence: `peaks` maps text columns to values.
std::vector<float> analyzerAttentionRow(const std::map<int, float> &peaks, int textWidth) {
    std::vector<float> row(static_cast<std::size_t>(analyzerConditioning + textWidth + 3), 0.0f);
    row[0] = 0.9f; // analyzerConditioning columns never count
    for (const auto &[column, value] : peaks)
        row[static_cast<std::size_t>(analyzerConditioning + column)] = value;
    return row;
}

struct AnalyzerStepResult {
    std::vector<float> logits;
    bool forced() const {
        return logits[analyzerEos] == 32768.0f && std::all_of(logits.begin(), logits.end(), [](float v) {
                   return v == -32768.0f || v == 32768.0f;
               });
    }
    bool suppressed() const { return logits[analyzerEos] == -32768.0f; }
};

class ChatterboxAlignmentAnalyzerTest : public ::testing::Test {
protected:
    void start(int textWidth) {
        width = textWidth;
        analyzer =
            ChatterboxAlignmentAnalyzer(analyzerConditioning, analyzerConditioning + textWidth, analyzerEos);
    }
    AnalyzerStepResult step(const std::map<int, float> &peaks, std::optional<int> token = std::nullopt,
                            int rows = 1) {
        AnalyzerStepResult result{std::vector<float>(10, 1.0f)};
        analyzer.step(result.logits,
                      std::vector<std::vector<float>>(static_cast<std::size_t>(rows),
                                                      analyzerAttentionRow(peaks, width)),
                      token);
        return result;
    }

    int width = 0;
    ChatterboxAlignmentAnalyzer analyzer;
};

TEST_F(ChatterboxAlignmentAnalyzerTest, FirstCallKeepsOnlyTextColumnZero) {
    start(10);
    const auto result = step({{0, 0.1f}, {5, 0.9f}}, 6561, 2);
    ASSERT_EQ(analyzer.alignment.size(), 2u);
    std::vector<float> expected(10, 0.0f);
    expected[0] = 0.1f;
    EXPECT_EQ(analyzer.alignment[0], expected);
    EXPECT_EQ(analyzer.alignment[1], expected);
    EXPECT_EQ(analyzer.textPosition, 0);
    EXPECT_EQ(analyzer.currFramePos, 1);
    EXPECT_TRUE(result.suppressed());
    // The next call may reach column 1 but not 5.
    step({{1, 0.4f}, {5, 0.9f}});
    EXPECT_EQ(analyzer.textPosition, 1);
}

TEST_F(ChatterboxAlignmentAnalyzerTest, ShortTextsAreNeverHeldBack) {
    start(5);
    for (int i = 0; i < 12; ++i) {
        const auto result = step({{0, 1.0f}}, 100 + i);
        EXPECT_FALSE(result.suppressed()) << i;
        EXPECT_FALSE(result.forced()) << i;
    }
}

TEST_F(ChatterboxAlignmentAnalyzerTest, RepeatedTokensForceTheEndFromTheThirdCall) {
    start(10);
    EXPECT_FALSE(step({{0, 1.0f}}, 6561, 2).forced());
    EXPECT_FALSE(step({{0, 1.0f}}, 6561).forced()); // two equal tokens, but only two in the history
    start(10);
    EXPECT_FALSE(step({{0, 1.0f}}, 6561, 2).forced());
    EXPECT_FALSE(step({{0, 1.0f}}, 42).forced());
    // Forced end and end suppression in one step: the forced end wins.
    const auto third = step({{0, 1.0f}}, 42);
    EXPECT_TRUE(third.forced());
    EXPECT_EQ(third.logits[analyzerEos], 32768.0f);
    for (int i = 0; i < 10; ++i)
        step({{0, 1.0f}}, 1000 + i);
    EXPECT_EQ(analyzer.generatedTokens.size(), 8u);
    EXPECT_EQ(analyzer.generatedTokens.front(), 1002);
}

TEST_F(ChatterboxAlignmentAnalyzerTest, JumpsOutsideTheWindowAreIgnored) {
    start(20);
    for (int i = 0; i < 7; ++i)
        step({{0, 1.0f}});
    step({{7, 1.0f}}); // +7
    EXPECT_EQ(analyzer.textPosition, 0);
    step({{6, 1.0f}}); // +6
    EXPECT_EQ(analyzer.textPosition, 6);
    step({{2, 1.0f}}); // -4
    EXPECT_EQ(analyzer.textPosition, 6);
    step({{3, 1.0f}}); // -3
    EXPECT_EQ(analyzer.textPosition, 3);
}

TEST_F(ChatterboxAlignmentAnalyzerTest, AttentionLingeringAtTheEndForcesItAfterCompletion) {
    start(10);
    for (int k = 0; k < 7; ++k)
        EXPECT_TRUE(step({{k, 1.0f}}).suppressed()) << k;
    EXPECT_FALSE(step({{7, 1.0f}}).suppressed());
    EXPECT_TRUE(analyzer.complete);
    EXPECT_EQ(analyzer.completedAt, 8);
    // Column 9 opens one step later (the column limit), then gathers 1 per step: the sum reaches 5 at
    // the sixth step and stays there.
    for (int k = 0; k < 5; ++k)
        EXPECT_FALSE(step({{9, 1.0f}}).forced()) << k;
    EXPECT_TRUE(step({{9, 1.0f}}).forced());
    EXPECT_TRUE(step({{9, 0.0f}, {8, 0.5f}}).forced());
}

TEST_F(ChatterboxAlignmentAnalyzerTest, ReturningToEarlyTextAfterCompletionForcesTheEnd) {
    start(10);
    for (int k = 0; k <= 7; ++k)
        step({{k, 1.0f}});
    // The first five columns gather more than 5 over the rows since completion.
    for (int k = 0; k < 5; ++k)
        EXPECT_FALSE(step({{0, 1.0f}, {8, 0.5f}}).forced()) << k;
    EXPECT_TRUE(step({{0, 1.0f}, {8, 0.5f}}).forced());
    EXPECT_EQ(analyzer.textPosition, 7); // the jump back was ignored
}

} // namespace
} // namespace DuzezorEduzu
