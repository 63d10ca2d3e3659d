#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSampling.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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

TEST(ChatterboxSamplers, FiniteSettingsThatOverflowALogitMakeItCertain) {
    // Finite settings can push a logit to +inf; exp(inf - inf) made every weight NaN, and token 0 came
    // out whatever the logits said. The overflowed logits are certain instead, shared alike.
    struct Case {
        const char *what;
        std::vector<float> logits;
        std::vector<int> history;
        float temperature;
        float penalty;
        std::vector<int> allowed;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"a penalty near 0 blows up a history logit", {0, 1, 2, 3}, {2}, 1.0f, 1e-40f, {2}},
        {"a temperature at its floor blows up a large logit", {1, 3e33f, 2, 0}, {}, 1e-7f, 1.0f, {1}},
        {"two infinite logits share the draw", {inf, 1, inf, 3}, {}, 1.0f, 1.0f, {0, 2}},
    };
    for (const auto &c : cases)
        for (uint64_t seed = 1; seed <= 8; ++seed) {
            std::vector<float> multilingual = c.logits, nano = c.logits;
            SplitMix64 a(seed), b(seed);
            const int m = ChatterboxSynthesizer::sample(multilingual, c.history, c.temperature, c.penalty,
                                                        0.05f, 0.9f, a);
            const int s =
                ChatterboxNanoSynthesizer::sample(nano, c.history, c.temperature, 0, 0.95f, c.penalty, b);
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), m), c.allowed.end())
                << c.what << ": " << m;
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), s), c.allowed.end())
                << c.what << ": " << s;
        }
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

TEST(ChatterboxNanoSynthesizerSample, MatchesTheReferenceBitForBit) {
    // Logits of few distinct values (ties at the k-th and among the weights), both zeros, masked and
    // infinite ones, values that overflow when scaled, and NaN; each case drawn under several seeds.
    const auto logitsOf = [](std::size_t n, uint32_t seed, int levels) {
        std::vector<float> logits(n);
        uint32_t state = seed;
        for (float &logit : logits) {
            state = state * 1664525u + 1013904223u;
            logit = levels > 0 ? static_cast<float>(static_cast<int>((state >> 8) % levels) - levels / 2)
                               : static_cast<float>(state >> 8) / 16777216.0f * 16.0f - 8.0f;
        }
        return logits;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const auto with = [](std::vector<float> logits,
                         std::initializer_list<std::pair<std::size_t, float>> set) {
        for (const auto &[i, value] : set)
            logits[i] = value;
        return logits;
    };
    struct Case {
        const char *what;
        std::vector<float> logits;
        float temperature;
        int topK;
        float topP;
        float penalty;
    };
    const Case cases[] = {
        {"the model's settings", logitsOf(6563, 9, 0), 0.8f, 1000, 0.95f, 1.2f},
        {"ties at the k-th value and in the weights", logitsOf(6563, 4, 40), 0.8f, 1000, 0.95f, 1.2f},
        {"coarse ties, tight top-p", logitsOf(500, 5, 7), 1.0f, 100, 0.3f, 2.0f},
        {"no top-k", logitsOf(300, 6, 0), 0.7f, 0, 0.9f, 1.3f},
        {"no top-p", logitsOf(300, 7, 0), 1.3f, 20, 1.0f, 1.0f},
        {"top-k of all, cold", logitsOf(64, 8, 0), 0.05f, 64, 0.95f, 1.2f},
        {"top-k of one", logitsOf(64, 10, 0), 0.8f, 1, 0.95f, 1.2f},
        {"both zeros at the k-th", with(std::vector<float>(50, -1.0f), {{3, 0.0f}, {9, -0.0f}, {20, 0.0f}}),
         1.0f, 2, 0.95f, 1.2f},
        {"masked and infinite logits", with(logitsOf(200, 11, 0), {{0, -inf}, {5, -inf}, {7, inf}}), 0.8f, 50,
         0.95f, 1.2f},
        {"all masked", std::vector<float>(30, -inf), 0.8f, 10, 0.95f, 1.2f},
        {"overflow when scaled", with(logitsOf(100, 12, 0), {{4, 3e38f}, {6, -3e38f}}), 0.5f, 10, 0.95f,
         1.2f},
        {"NaN", with(logitsOf(100, 13, 0), {{8, std::nanf("")}}), 0.8f, 10, 0.95f, 1.2f},
        {"infinite temperature", logitsOf(100, 14, 0), inf, 10, 0.95f, 1.2f},
        {"no logits", {}, 0.8f, 1000, 0.95f, 1.2f},
    };
    std::vector<int> history;
    for (int i = 0; i < 200; ++i)
        history.push_back((i * 37) % 6563 - 3); // some ids fall outside the logits
    for (const auto &c : cases)
        for (uint64_t seed = 1; seed <= 20; ++seed) {
            std::vector<float> fast = c.logits, reference = c.logits;
            SplitMix64 fastRng(seed), referenceRng(seed);
            const int token = ChatterboxNanoSynthesizer::sample(fast, history, c.temperature, c.topK, c.topP,
                                                                c.penalty, fastRng);
            const int expected = ChatterboxNanoSynthesizer::sampleReference(
                reference, history, c.temperature, c.topK, c.topP, c.penalty, referenceRng);
            ASSERT_EQ(token, expected) << c.what << ", seed " << seed;
            ASSERT_EQ(fastRng.state, referenceRng.state) << c.what;
            ASSERT_EQ(std::memcmp(fast.data(), reference.data(), fast.size() * sizeof(float)), 0) << c.what;
        }
}

} // namespace
} // namespace DuzezorEduzu
