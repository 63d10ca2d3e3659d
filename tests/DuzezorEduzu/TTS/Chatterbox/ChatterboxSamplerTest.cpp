#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace DuzezorEduzu {
namespace {

constexpr float samplerMinusInfinity = -std::numeric_limits<float>::infinity();

// A seed whose first draw, as the samplers see it, satisfies the test.
uint64_t samplerSeedWithDraw(const std::function<bool(float)> &accept) {
    for (uint64_t seed = 1;; ++seed) {
        SplitMix64 probe(seed);
        if (accept(static_cast<float>(probe.uniform53())))
            return seed;
    }
}

std::vector<float> samplerLogsOf(std::initializer_list<float> probabilities) {
    std::vector<float> logits;
    for (const float p : probabilities)
        logits.push_back(std::log(p));
    return logits;
}

int samplerMultilingual(std::vector<float> logits, float minP, float topP, uint64_t seed) {
    SplitMix64 rng(seed);
    return ChatterboxSynthesizer::sample(logits, {}, 1.0f, 1.0f, minP, topP, rng);
}

TEST(ChatterboxSynthesizerSample, FiltersDecideWhichTokensTheDrawCanReach) {
    const uint64_t high = samplerSeedWithDraw([](float r) { return r > 0.99995f; });
    const uint64_t low = samplerSeedWithDraw([](float r) { return r < 0.5f; });
    struct Case {
        const char *what;
        std::vector<float> logits;
        float minP;
        float topP;
        uint64_t seed;
        int expected;
    };
    const Case cases[] = {
        {"no filter: a high draw reaches the last token", samplerLogsOf({0.6f, 0.3f, 0.1f}), 0, 1, high, 2},
        {"top-p keeps the token that crosses it", samplerLogsOf({0.6f, 0.3f, 0.1f}), 0, 0.8f, high, 1},
        {"top-p keeps the most likely token", samplerLogsOf({0.6f, 0.3f, 0.1f}), 0, 0.8f, low, 0},
        {"equal probabilities cross in index order", {0, 1, 1, 0}, 0, 0.3f, high, 1},
        {"min-p 0 keeps the tail", samplerLogsOf({0.9f, 0.0999f, 0.0001f}), 0, 1, high, 2},
        {"min-p drops what is under pmax times minP", samplerLogsOf({0.9f, 0.0999f, 0.0001f}), 0.05f, 1, high,
         1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(samplerMultilingual(c.logits, c.minP, c.topP, c.seed), c.expected) << c.what;
}

TEST(ChatterboxSynthesizerSample, PenaltyOncePerIdThenTemperatureWithItsFloor) {
    SplitMix64 rng(3);
    std::vector<float> logits{3, -3, 1};
    const std::vector<int> history{0, 0, 0, 0, 0, 1, 99, -4};
    ChatterboxSynthesizer::sample(logits, history, 1.0f, 2.0f, 0, 1, rng);
    EXPECT_EQ(logits, (std::vector<float>{1.5f, -6, 1}));

    logits = {0.5f, -0.25f};
    EXPECT_EQ(ChatterboxSynthesizer::sample(logits, {}, 0.0f, 1.0f, 0.05f, 1, rng), 0);
    EXPECT_EQ(logits[0], 0.5f * (1.0f / 1e-6f));
    EXPECT_NEAR(logits[1], -250000.0f, 0.1f);
}

TEST(ChatterboxSamplers, EachCallDrawsExactlyOnce) {
    const uint64_t seed = 42;
    const uint64_t afterOne = seed + 0x9E3779B97F4A7C15ULL;
    std::vector<float> empty;
    std::vector<float> logits{1, 2, 3};
    const std::vector<int> history{1};
    SplitMix64 a(seed);
    EXPECT_EQ(ChatterboxSynthesizer::sample(empty, history, 0.8f, 2, 0.05f, 0.5f, a), 0);
    EXPECT_EQ(a.state, afterOne);
    SplitMix64 b(seed);
    ChatterboxSynthesizer::sample(logits, history, 0.8f, 2, 0.05f, 0.5f, b);
    EXPECT_EQ(b.state, afterOne);
    SplitMix64 c(seed);
    EXPECT_EQ(ChatterboxNanoSynthesizer::sample(empty, history, 0.8f, 1000, 0.95f, 1.2f, c), 0);
    EXPECT_EQ(c.state, afterOne);
    SplitMix64 d(seed);
    ChatterboxNanoSynthesizer::sample(logits, history, 0.8f, 2, 0.5f, 1.2f, d);
    EXPECT_EQ(d.state, afterOne);
}

TEST(ChatterboxSampling, DrawWalkFallsBackToTheLastPositiveWeight) {
    const std::vector<float> weights{0.5f, 0, 0.25f, 0};
    EXPECT_EQ(ChatterboxSampling::drawIndex(weights, 0.5f), 0);
    EXPECT_EQ(ChatterboxSampling::drawIndex(weights, 0.6f), 2);
    EXPECT_EQ(ChatterboxSampling::drawIndex(weights, 1.5f), 2); // rounding left r above 0
    EXPECT_EQ(ChatterboxSampling::drawIndex(std::vector<float>{0, 0}, 0.5f), 0);
}

TEST(ChatterboxNanoSynthesizerSample, TopKKeepsTiesWithTheKthLogit) {
    // Each value 0..99 occurs 65 or 66 times: the 1000th largest is 84, and all 1040 logits of 84 or
    // more survive.
    std::vector<float> logits(6563);
    for (std::size_t i = 0; i < logits.size(); ++i)
        logits[i] = static_cast<float>(i % 100);
    SplitMix64 rng(7);
    const int token = ChatterboxNanoSynthesizer::sample(logits, {}, 1.0f, 1000, 1.0f, 1.0f, rng);
    std::size_t survivors = 0;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        if (logits[i] != samplerMinusInfinity) {
            ++survivors;
            EXPECT_GE(i % 100, 84u);
        }
    }
    EXPECT_EQ(survivors, 1040u);
    EXPECT_GE(token % 100, 84);
}

TEST(ChatterboxNanoSynthesizerSample, MasksOnLogitsThenPenalisesSurvivors) {
    SplitMix64 rng(1);
    // Top-k 2: the history's id 3 is masked and stays so; id 1 survives and is penalised.
    std::vector<float> logits{5, 4, 3, 0};
    ChatterboxNanoSynthesizer::sample(logits, std::vector<int>{1, 3, 3}, 1.0f, 2, 1.0f, 2.0f, rng);
    EXPECT_EQ(logits, (std::vector<float>{5, 2, samplerMinusInfinity, samplerMinusInfinity}));

    // Top-p over the logits: 0.6 and 0.3 reach 0.8, 0.1 is masked.
    logits = samplerLogsOf({0.6f, 0.3f, 0.1f});
    ChatterboxNanoSynthesizer::sample(logits, {}, 1.0f, 0, 0.8f, 1.0f, rng);
    EXPECT_EQ(logits[2], samplerMinusInfinity);
    EXPECT_NE(logits[1], samplerMinusInfinity);

    // A temperature of 0 leaves the logits alone; 0.5 doubles them.
    logits = {1, 2};
    ChatterboxNanoSynthesizer::sample(logits, {}, 0.0f, 0, 1.0f, 1.0f, rng);
    EXPECT_EQ(logits, (std::vector<float>{1, 2}));
    ChatterboxNanoSynthesizer::sample(logits, {}, 0.5f, 0, 1.0f, 1.0f, rng);
    EXPECT_EQ(logits, (std::vector<float>{2, 4}));
}

TEST(ChatterboxNanoSynthesizerSample, DrawsAgainstTheUnnormalisedWeights) {
    // Weights 1 and e^-1 (sum 1.3679): a draw of u lands on token 1 when s*u exceeds 1.
    const uint64_t high = samplerSeedWithDraw([](float u) { return u > 0.8f; });
    const uint64_t low = samplerSeedWithDraw([](float u) { return u < 0.7f; });
    std::vector<float> logits{0, -1};
    SplitMix64 a(high);
    EXPECT_EQ(ChatterboxNanoSynthesizer::sample(logits, {}, 1.0f, 0, 1.0f, 1.0f, a), 1);
    logits = {0, -1};
    SplitMix64 b(low);
    EXPECT_EQ(ChatterboxNanoSynthesizer::sample(logits, {}, 1.0f, 0, 1.0f, 1.0f, b), 0);
}

} // namespace
} // namespace DuzezorEduzu
