#include "platform/dsp/VectorOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace platform::dsp;

TEST(VectorOpsTest, HalfToFloatCoversEveryKindOfValue) {
    struct Case {
        std::uint16_t half;
        float expected;
    };
    const std::vector<Case> cases = {
        {0x0000, 0.0f},
        {0x3C00, 1.0f},
        {0xC000, -2.0f},
        {0x3555, 0.333251953125f},
        {0x7BFF, 65504.0f},
        {0x0400, 6.103515625e-05f},
        {0x0001, std::ldexp(1.0f, -24)},
        {0x03FF, std::ldexp(1023.0f, -24)},
        {0x7C00, std::numeric_limits<float>::infinity()},
        {0xFC00, -std::numeric_limits<float>::infinity()},
    };
    std::vector<std::uint16_t> in;
    for (const auto &c : cases)
        in.push_back(c.half);
    std::vector<float> out(in.size());
    convertHalfToFloat(in.data(), out.data(), in.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(out[i], cases[i].expected) << std::hex << cases[i].half;

    const std::uint16_t nan = 0x7E00;
    const std::uint16_t negZero = 0x8000;
    float f[2];
    convertHalfToFloat(&nan, &f[0], 1);
    convertHalfToFloat(&negZero, &f[1], 1);
    EXPECT_TRUE(std::isnan(f[0]));
    EXPECT_TRUE(std::signbit(f[1]));
}

TEST(VectorOpsTest, MaxIndexTakesTheFirstOfEqualMaxima) {
    const std::vector<float> v = {1, 5, 2, 5, -1};
    EXPECT_EQ(maxIndex(v.data(), v.size()), 1u);
    const std::vector<float> negatives = {-3, -1, -2};
    EXPECT_EQ(maxIndex(negatives.data(), negatives.size()), 1u);
    const float single = 7;
    EXPECT_EQ(maxIndex(&single, 1), 0u);
}

// The lane-wise search must answer exactly as a plain left-to-right scan, NaN and signed zeros
// included, wherever the maximum falls relative to the eight lanes and the tail.
TEST(VectorOpsTest, MaxIndexAgreesWithAPlainScan) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const auto plainScan = [](const std::vector<float> &v) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < v.size(); ++i)
            if (v[i] > v[best])
                best = i;
        return best;
    };
    std::vector<std::vector<float>> cases = {
        {nan, 1, 2, 3},
        {1, nan, 3, nan, 2},
        {-0.0f, 0.0f},
        {0.0f, -0.0f, 0.0f},
        {-inf, -inf, -inf},
        {nan, nan},
        {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
    };
    // A single peak (and a tied second peak) at every position of a run longer than two lane blocks.
    for (std::size_t length : {7u, 8u, 9u, 16u, 23u}) {
        for (std::size_t peak = 0; peak < length; ++peak) {
            std::vector<float> v(length);
            for (std::size_t i = 0; i < length; ++i)
                v[i] = static_cast<float>((i * 37) % 11) - 5.0f;
            v[peak] = 100;
            cases.push_back(v);
            v[length - 1 - peak] = 100;
            cases.push_back(v);
            v[peak] = nan;
            cases.push_back(v);
        }
    }
    for (const auto &v : cases)
        EXPECT_EQ(maxIndex(v.data(), v.size()), plainScan(v)) << ::testing::PrintToString(v);
}

TEST(VectorOpsTest, MultiplyAndSquaredMagnitudes) {
    const std::vector<float> a = {1, 2, 3};
    const std::vector<float> b = {4, -5, 0.5f};
    std::vector<float> out(3);
    multiply(a.data(), b.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{4, -10, 1.5f}));
    const std::vector<std::complex<float>> c = {{3, 4}, {0, -2}, {1, 0}};
    squaredMagnitudes(c.data(), out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{25, 4, 1}));
}

TEST(VectorOpsTest, DotProductAndSumOfSquares) {
    const std::vector<float> a = {1, -2, 3};
    const std::vector<float> b = {4, 5, -6};
    EXPECT_EQ(platform::dsp::dotProduct(a.data(), b.data(), a.size()), -24.0f);
    EXPECT_EQ(platform::dsp::sumOfSquares(a.data(), a.size()), 14.0f);
    EXPECT_EQ(platform::dsp::dotProduct(a.data(), b.data(), 0), 0.0f);
    EXPECT_EQ(platform::dsp::sumOfSquares(a.data(), 0), 0.0f);
}

TEST(VectorOpsTest, RootMeanSquare) {
    const std::vector<float> a = {3, -4, 0, 0};
    EXPECT_EQ(platform::dsp::rootMeanSquare(a.data(), a.size()), std::sqrt(25.0f / 4.0f));
    EXPECT_EQ(platform::dsp::rootMeanSquare(a.data(), 0), 0.0f); // no samples: no division by zero
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(std::isnan(platform::dsp::rootMeanSquare(&nan, 1)));
}

TEST(VectorOpsTest, LongSumsMatchADoublePrecisionReference) {
    std::vector<float> a(259), b(259);
    double dot = 0, squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::sin(static_cast<float>(i));
        b[i] = std::cos(static_cast<float>(i) * 0.5f);
        dot += static_cast<double>(a[i]) * b[i];
        squares += static_cast<double>(a[i]) * a[i];
    }
    EXPECT_NEAR(platform::dsp::dotProduct(a.data(), b.data(), a.size()), dot, 1e-4);
    EXPECT_NEAR(platform::dsp::sumOfSquares(a.data(), a.size()), squares, 1e-3);
}

TEST(VectorOpsTest, ClipAndElementwiseArithmetic) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> in = {-inf, -1, 0.25f, 2, inf};
    std::vector<float> out(in.size());
    clip(in.data(), 0, 1, out.data(), in.size());
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0.25f, 1, 1}));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float clipped = 0;
    clip(&nan, 0, 1, &clipped, 1);
    EXPECT_TRUE(std::isnan(clipped));

    const std::vector<float> a = {1, 2, 3}, b = {0.5f, 4, -1};
    std::vector<float> r(3);
    subtract(a.data(), b.data(), r.data(), 3);
    EXPECT_EQ(r, (std::vector<float>{0.5f, -2, 4}));
    negate(a.data(), r.data(), 3);
    EXPECT_EQ(r, (std::vector<float>{-1, -2, -3}));
    addScalar(a.data(), 0.5f, r.data(), 3);
    EXPECT_EQ(r, (std::vector<float>{1.5f, 2.5f, 3.5f}));

    const std::vector<float> logs = {1, 0, 1e-8f};
    naturalLog(logs.data(), r.data(), 3);
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], -inf);
    logOnePlus(logs.data(), r.data(), 3);
    EXPECT_FLOAT_EQ(r[0], std::log(2.0f));
    EXPECT_EQ(r[2], 1e-8f); // ln(1 + x) keeps a tiny x that 1 + x would lose
}
