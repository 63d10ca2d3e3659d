#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace DuzezorEduzu {
namespace {

namespace Continuation = LuxTtsContinuation;

// Token ids of the examples: 1 = ",", 2 = ".", 3 = " ", 10 and up = letters.
const Continuation::TokenSet luxPauses{1, 2};
const Continuation::TokenSet luxBoundaries{1, 2, 3};

std::vector<int> letters(int count) {
    std::vector<int> tokens(static_cast<std::size_t>(count));
    std::iota(tokens.begin(), tokens.end(), 10);
    return tokens;
}

std::vector<int> lengths(const std::vector<std::vector<int>> &spans) {
    std::vector<int> result;
    for (const auto &span : spans)
        result.push_back(static_cast<int>(span.size()));
    return result;
}

TEST(LuxTtsContinuationTest, SpanBudgets) {
    struct Case {
        int frames, promptTokens;
        double speed;
        int expected;
    };
    const Case cases[] = {{400, 40, 1.0, 46},  {400, 250, 1.0, 5}, {400, 255, 1.0, 1}, {400, 300, 1.0, 1},
                          {0, 40, 1.0, 102},   {400, 40, 0.0, 102}, {400, 40, 2.0, 93}, {400, 25, 1.0, 29}};
    for (const auto &c : cases)
        EXPECT_EQ(Continuation::maxSpanTokens(c.frames, c.promptTokens, c.speed), c.expected)
            << c.frames << " " << c.promptTokens << " " << c.speed;
}

TEST(LuxTtsContinuationTest, BalancedCuts) {
    EXPECT_TRUE(Continuation::chunks({}, 8, luxBoundaries).empty());
    EXPECT_EQ(lengths(Continuation::chunks(letters(8), 8, luxBoundaries)), (std::vector<int>{8}));
    EXPECT_EQ(lengths(Continuation::chunks(letters(20), 8, {})), (std::vector<int>{7, 7, 6}));
    // 67 / 2 = 33.5 rounds away from zero: the second cut lands at 33 + 34.
    EXPECT_EQ(lengths(Continuation::chunks(letters(100), 46, {})), (std::vector<int>{33, 34, 33}));

    struct Case {
        std::vector<int> boundaryIndices; // positions of space tokens
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{6}, {7, 7, 6}},    // a boundary right before the target is taken
        {{5}, {6, 7, 7}},    // one within the radius of 2 moves the cut
        {{3}, {7, 7, 6}},    // one outside the radius is ignored
        {{5, 7}, {6, 7, 7}}, // equally far on both sides: the earlier one
        {{4, 6}, {7, 7, 6}}, // the nearer of two
    };
    for (const auto &c : cases) {
        std::vector<int> tokens = letters(20);
        for (const int at : c.boundaryIndices)
            tokens[static_cast<std::size_t>(at)] = 3;
        const auto spans = Continuation::chunks(tokens, 8, luxBoundaries);
        EXPECT_EQ(lengths(spans), c.expected) << c.boundaryIndices.front();
        std::vector<int> joined;
        for (const auto &span : spans)
            joined.insert(joined.end(), span.begin(), span.end());
        EXPECT_EQ(joined, tokens);
    }
    // Never an empty span, never one over the budget.
    for (int n = 1; n <= 60; ++n)
        for (int budget = 1; budget <= 12; ++budget) {
            std::vector<int> tokens = letters(n);
            for (int i = 0; i < n; i += 3)
                tokens[static_cast<std::size_t>(i)] = 3;
            for (const int length : lengths(Continuation::chunks(tokens, budget, luxBoundaries))) {
                EXPECT_GE(length, 1) << n << "/" << budget;
                EXPECT_LE(length, budget) << n << "/" << budget;
            }
        }
}

TEST(LuxTtsContinuationTest, PausesTheTextCallsFor) {
    EXPECT_EQ(Continuation::expectedPauseCount(std::vector<int>{10, 1, 11, 2, 3}, luxPauses, luxBoundaries), 1);
    EXPECT_EQ(Continuation::expectedPauseCount(std::vector<int>{1, 3, 2}, luxPauses, luxBoundaries), 0);
    EXPECT_EQ(Continuation::expectedPauseCount(std::vector<int>{10, 1, 1, 11}, luxPauses, luxBoundaries), 2);

    const std::pair<std::vector<int>, bool> endings[] = {
        {{10, 2, 3}, true}, {{10, 3}, false}, {{3, 3}, false}, {{}, false}, {{1}, true}, {{2, 10}, false}};
    for (const auto &[tokens, expected] : endings)
        EXPECT_EQ(Continuation::endsWithPausePunctuation(tokens, luxPauses, luxBoundaries), expected) << tokens.size();

    const std::pair<std::string, std::vector<double>> texts[] = {
        {"a...b", {0.2}},
        {"....", {0.0}},
        {"(x)", {0.0, 2.0 / 3.0}},
        {"", {}},
        {"\u00ABa\u2026\"\u00BB", {0.0, 0.4, 0.6, 0.8}},
        {"e\u0301[", {0.5}}, // a letter with its combining accent is one character
    };
    for (const auto &[text, expected] : texts) {
        const auto positions = Continuation::textPausePositions(text);
        ASSERT_EQ(positions.size(), expected.size()) << text;
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_DOUBLE_EQ(positions[i], expected[i]) << text;
    }

    EXPECT_EQ(Continuation::spanPauseAllowances(std::vector<int>{10, 10}, std::vector<double>{0.0, 0.5, 0.99}),
              (std::vector<int>{1, 2}));
    EXPECT_EQ(Continuation::spanPauseAllowances(std::vector<int>{0, 0}, std::vector<double>{0.5}),
              (std::vector<int>{0, 0}));
    EXPECT_TRUE(Continuation::spanPauseAllowances({}, std::vector<double>{0.5}).empty());
    // Positions outside the text: past its end on the last span, before its start on the first.
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, std::vector<int>> outside[] = {
        {1.0, {0, 1}}, {1e300, {0, 1}}, {inf, {0, 1}}, {-0.5, {1, 0}}, {-1e300, {1, 0}}, {-inf, {1, 0}}};
    for (const auto &[position, expected] : outside)
        EXPECT_EQ(Continuation::spanPauseAllowances(std::vector<int>{10, 10}, std::vector<double>{position}),
                  expected)
            << position;
}

TEST(LuxTtsContinuationTest, PromptFitting) {
    const std::pair<int, std::size_t> cases[] = {{-3, 0}, {0, 0}, {1, 256}, {4, 1024}};
    for (const auto &[frames, size] : cases) {
        std::vector<float> samples(600, 0.5f);
        Continuation::fitPromptLength(samples, frames);
        ASSERT_EQ(samples.size(), size) << frames;
        if (size > 600) {
            EXPECT_EQ(samples[599], 0.5f);
            EXPECT_EQ(samples[600], 0.0f);
        }
    }
}

// `bursts` of (start ms, length ms) at full scale in 48 kHz silence of `totalMs`.
std::vector<float> luxBursts(int totalMs, const std::vector<std::pair<int, int>> &bursts) {
    std::vector<float> samples(static_cast<std::size_t>(totalMs) * 48, 0.0f);
    for (const auto &[start, length] : bursts)
        for (int i = start * 48; i < (start + length) * 48; ++i)
            samples[static_cast<std::size_t>(i)] = (i % 2 == 0) ? 0.5f : -0.5f;
    return samples;
}

TEST(LuxTtsContinuationTest, SpeechRunsAndTheirInnerPauses) {
    EXPECT_TRUE(Continuation::speechRuns(std::vector<float>(4800, 0.0f), 48000).runs.empty());
    EXPECT_TRUE(Continuation::speechRuns(luxBursts(500, {{100, 40}}), 48000).runs.empty());

    const auto runs = Continuation::speechRuns(luxBursts(1000, {{100, 50}, {230, 100}, {400, 200}}), 48000);
    EXPECT_EQ(runs.windowSize, 480);
    EXPECT_EQ(runs.runs, (std::vector<std::pair<int, int>>{{10, 15}, {23, 33}, {40, 60}}));
    // Gaps of 80 ms and 70 ms: only the first counts.
    EXPECT_EQ(Continuation::innerPauseCount(runs, 48000), 1);

    // A voiced run that reaches the end is closed there; quiet samples 40 dB down still count as voiced.
    std::vector<float> ending = luxBursts(300, {{200, 100}});
    for (int i = 0; i < 100 * 48; ++i)
        ending[static_cast<std::size_t>(i)] = i % 2 == 0 ? 0.005f : -0.005f;
    EXPECT_EQ(Continuation::speechRuns(ending, 48000).runs, (std::vector<std::pair<int, int>>{{0, 10}, {20, 30}}));
    EXPECT_EQ(Continuation::innerPauseCount(Continuation::speechRuns(ending, 48000), 48000), 1);
}

TEST(LuxTtsContinuationTest, CrossfadedJoin) {
    std::vector<float> output;
    Continuation::appendWithCrossfade(std::vector<float>{1, 2}, output, 1440);
    EXPECT_EQ(output, (std::vector<float>{1, 2}));
    Continuation::appendWithCrossfade(std::vector<float>{3, 4}, output, 0);
    EXPECT_EQ(output, (std::vector<float>{1, 2, 3, 4}));
    Continuation::appendWithCrossfade({}, output, 1440);
    EXPECT_EQ(output, (std::vector<float>{1, 2, 3, 4}));

    std::vector<float> single{1.0f};
    Continuation::appendWithCrossfade(std::vector<float>{3.0f, 5.0f, 7.0f}, single, 1440);
    EXPECT_EQ(single, (std::vector<float>{2.0f, 5.0f, 7.0f}));

    std::vector<float> ramp{0.0f, 0.0f, 0.0f, 0.0f};
    Continuation::appendWithCrossfade(std::vector<float>{1.0f, 1.0f, 1.0f, 9.0f}, ramp, 3);
    EXPECT_EQ(ramp, (std::vector<float>{0.0f, 0.0f, 0.5f, 1.0f, 9.0f}));
}

} // namespace
} // namespace DuzezorEduzu
