#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsSolver.h"

#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

TEST(LuxTtsSolverTest, FeaturesLengthScalesThePromptRateBySpeed) {
    struct Case {
        int frames, promptTokens, textTokens;
        double speed;
        int expected;
    };
    const Case cases[] = {{100, 20, 30, 1.0, 250}, {100, 20, 30, 1.5, 200}, {100, 20, 30, 0.7, 315},
                          {200, 20, 90, 1.0, 1100}, {10, 50, 20, 1.0, 14}};
    for (const auto &c : cases)
        EXPECT_EQ(LuxTtsSolver::featuresLength(c.frames, c.promptTokens, c.textTokens, c.speed), c.expected)
            << c.speed;
}

TEST(LuxTtsSolverTest, TimeGrids) {
    const auto shifted = LuxTtsSolver::timeSteps(4, 0.5);
    const double expected[] = {0.0, 1.0 / 7.0, 1.0 / 3.0, 0.6, 1.0};
    ASSERT_EQ(shifted.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(shifted[i], expected[i], 1e-15) << i;
    const auto single = LuxTtsSolver::timeSteps(1, 0.3);
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[0], 0.0);
    EXPECT_NEAR(single[1], 1.0, 1e-15);
    EXPECT_EQ(LuxTtsSolver::timeSteps(4, 1.0), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
}

TEST(LuxTtsSolverTest, FramesSpreadEvenlyOverTokensAndTheRestOnThePadSlot) {
    EXPECT_EQ(LuxTtsSolver::tokensIndex(3, 8), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(LuxTtsSolver::tokensIndex(4, 4), (std::vector<int>{0, 1, 2, 3}));
    try {
        LuxTtsSolver::tokensIndex(5, 4);
        FAIL() << "no error";
    } catch (const LuxTtsError &error) {
        EXPECT_EQ(error.errorCase(), LuxTtsError::Case::degenerateDuration);
        EXPECT_EQ(error.featuresLength(), 4);
        EXPECT_EQ(error.tokensCount(), 5);
    }
}

TEST(LuxTtsSolverTest, AnchoredEulerSteps) {
    const std::vector<double> x{0.0, 2.0};
    const std::vector<double> v{1.0, -1.0};
    const auto first = LuxTtsSolver::anchorEulerUpdate(x, v, 0.0, 1.0 / 7.0, false);
    EXPECT_NEAR(first[0], 1.0 / 7.0, 1e-15);
    EXPECT_NEAR(first[1], 2.0 - 1.0 / 7.0, 1e-15);
    const auto last = LuxTtsSolver::anchorEulerUpdate(x, v, 0.6, 1.0, true);
    EXPECT_NEAR(last[0], 0.4, 1e-15);
    EXPECT_NEAR(last[1], 1.6, 1e-15);

    // The single-precision form used by passes agrees.
    std::vector<float> state{0.0f, 2.0f};
    const std::vector<float> velocity{1.0f, -1.0f};
    LuxTtsSolver::anchorEulerUpdate(std::span<float>(state), velocity, 0.0f, 1.0f / 7.0f, false);
    EXPECT_FLOAT_EQ(state[0], 1.0f / 7.0f);
    EXPECT_FLOAT_EQ(state[1], 2.0f - 1.0f / 7.0f);
}

} // namespace
} // namespace DuzezorEduzu
