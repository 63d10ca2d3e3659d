#include "DuzezorEduzu/TTS/Shared/SeededNormalStream.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

namespace DuzezorEduzu {
namespace {

// SplitMix64's output for one state, written out here rather than taken from the library.
uint64_t normalStreamMix(uint64_t state) {
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

float normalStreamUniform(uint64_t state) {
    return static_cast<float>((normalStreamMix(state) >> 40) + 1) / 16777216.0f;
}

TEST(SeededNormalStreamTest, FirstPairsFollowTheFormulaFromTheSeed) {
    constexpr uint64_t gamma = 0x9E3779B97F4A7C15ULL;
    const float twoPi = std::bit_cast<float>(0x40C90FDAu);
    for (const uint64_t seed : {uint64_t{1}, uint64_t{42}, ~uint64_t{0}}) {
        SeededNormalStream stream(seed);
        for (uint64_t pair = 0; pair < 3; ++pair) {
            const float u1 = normalStreamUniform(seed + (2 * pair + 1) * gamma);
            const float u2 = normalStreamUniform(seed + (2 * pair + 2) * gamma);
            const float rho = std::sqrt(-2.0f * std::log(u1));
            EXPECT_EQ(stream.next(), rho * std::cos(u2 * twoPi)) << seed << " pair " << pair;
            EXPECT_EQ(stream.next(), rho * std::sin(u2 * twoPi)) << seed << " pair " << pair;
        }
    }
}

TEST(SeededNormalStreamTest, SeedZeroRunsAsTheIncrement) {
    SeededNormalStream zero(0);
    SeededNormalStream gamma(SeededNormalStream::gamma);
    SeededNormalStream one(1);
    std::vector<float> a(64), b(64), c(64);
    zero.fill(a.data(), a.size());
    gamma.fill(b.data(), b.size());
    one.fill(c.data(), c.size());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(SeededNormalStreamTest, FillContinuesTheStreamWhereverItStands) {
    // Odd counts and a half-used pair: fill must hand out the waiting sine value first.
    SeededNormalStream single(7);
    std::vector<float> expected(41);
    for (float &value : expected)
        value = single.next();

    SeededNormalStream mixed(7);
    std::vector<float> got(41);
    got[0] = mixed.next();
    mixed.fill(got.data() + 1, 5);
    mixed.fill(got.data() + 6, 0);
    mixed.fill(got.data() + 6, 1);
    mixed.fill(got.data() + 7, 34);
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace DuzezorEduzu
