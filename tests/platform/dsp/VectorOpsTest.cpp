#include "platform/dsp/VectorOps.h"

#include "platform/dsp/VectorLevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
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

namespace {

// Values over the whole float range with NaN, infinities, zeros of both signs and subnormals among
// them, from a linear congruential sequence.
std::vector<float> mixedValues(std::size_t count, std::uint32_t state) {
    std::vector<float> x(count);
    for (float &v : x) {
        state = state * 1664525u + 1013904223u;
        std::uint32_t bits = state;
        std::memcpy(&v, &bits, sizeof v);
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {
        std::numeric_limits<float>::quiet_NaN(),  inf,  -inf, 0.0f, -0.0f, 1e-40f, -3e-39f,
        std::numeric_limits<float>::denorm_min(), 0.5f, -2.0f};
    for (std::size_t k = 0; k < std::size(specials) && 3 * k < count; ++k)
        x[3 * k] = specials[k];
    return x;
}

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

} // namespace

// Every elementwise routine at every vector level the CPU has gives the plain scalar loop's bits, on
// lengths around each vector width, in place as well as into another buffer, and writes nothing
// past the run.
TEST(VectorOpsTest, EveryLevelGivesThePlainLoopsBits) {
    const std::vector<float> a = mixedValues(203, 3), b = mixedValues(203, 5);
    std::vector<std::complex<float>> spectrum(203);
    for (std::size_t i = 0; i < spectrum.size(); ++i)
        spectrum[i] = {a[i] * 1e-20f, b[i] * 1e-19f}; // squares stay finite for most, overflow for some
    spectrum[7] = {std::numeric_limits<float>::infinity(), 0.0f};
    struct Row {
        const char *name;
        std::function<void(float *out, std::size_t n, bool inPlace)> run;
        std::function<float(std::size_t i)> plain;
    };
    const std::vector<Row> rows = {
        {"multiply", [&](float *o, std::size_t n, bool p) { multiply(p ? o : a.data(), b.data(), o, n); },
         [&](std::size_t i) { return a[i] * b[i]; }},
        {"subtract", [&](float *o, std::size_t n, bool p) { subtract(p ? o : a.data(), b.data(), o, n); },
         [&](std::size_t i) { return a[i] - b[i]; }},
        {"negate", [&](float *o, std::size_t n, bool p) { negate(p ? o : a.data(), o, n); },
         [&](std::size_t i) { return -a[i]; }},
        {"add", [&](float *o, std::size_t n, bool p) { add(p ? o : a.data(), b.data(), o, n); },
         [&](std::size_t i) { return a[i] + b[i]; }},
        {"addScalar", [&](float *o, std::size_t n, bool p) { addScalar(p ? o : a.data(), 0.75f, o, n); },
         [&](std::size_t i) { return a[i] + 0.75f; }},
        {"subtractScalar",
         [&](float *o, std::size_t n, bool p) { subtractScalar(p ? o : a.data(), 0.75f, o, n); },
         [&](std::size_t i) { return a[i] - 0.75f; }},
        {"scaledSum",
         [&](float *o, std::size_t n, bool p) { scaledSum(p ? o : a.data(), b.data(), -0.75f, o, n); },
         [&](std::size_t i) { return a[i] + b[i] * -0.75f; }},
        {"standardise",
         [&](float *o, std::size_t n, bool p) { standardise(p ? o : a.data(), 0.75f, 3.0f, o, n); },
         [&](std::size_t i) { return (a[i] - 0.75f) / 3.0f; }},
        {"clip", [&](float *o, std::size_t n, bool p) { clip(p ? o : a.data(), -1e3f, 2.5f, o, n); },
         [&](std::size_t i) { return a[i] < -1e3f ? -1e3f : (a[i] > 2.5f ? 2.5f : a[i]); }},
        {"squareRoot", [&](float *o, std::size_t n, bool p) { squareRoot(p ? o : a.data(), o, n); },
         [&](std::size_t i) { return std::sqrt(a[i]); }},
        {"naturalLog", [&](float *o, std::size_t n, bool p) { naturalLog(p ? o : a.data(), o, n); },
         [&](std::size_t i) { return std::log(a[i]); }},
        {"exponential", [&](float *o, std::size_t n, bool p) { exponential(p ? o : a.data(), o, n); },
         [&](std::size_t i) { return std::exp(a[i]); }},
        {"squaredMagnitudes",
         [&](float *o, std::size_t n, bool) { squaredMagnitudes(spectrum.data(), o, n); },
         [&](std::size_t i) {
             const float re = spectrum[i].real(), im = spectrum[i].imag();
             return re * re + im * im;
         }},
        {"magnitudes", [&](float *o, std::size_t n, bool) { magnitudes(spectrum.data(), o, n); },
         [&](std::size_t i) {
             const float re = spectrum[i].real(), im = spectrum[i].imag();
             return std::sqrt(re * re + im * im);
         }},
    };
    using platform::dsp::VectorLevel;
    for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
        if (level > platform::dsp::cpuVectorLevel())
            continue;
        platform::dsp::limitVectorLevel(level);
        for (const Row &row : rows)
            for (std::size_t n : {1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 33u, 203u})
                for (bool inPlace : {false, true}) {
                    std::vector<float> out(n + 1, 7.0f);
                    std::copy_n(a.begin(), n, out.begin());
                    row.run(out.data(), n, inPlace);
                    for (std::size_t i = 0; i < n; ++i)
                        ASSERT_TRUE(sameBits(out[i], row.plain(i))) << row.name << " at " << i << " of " << n
                                                                    << ", level " << static_cast<int>(level);
                    ASSERT_EQ(out[n], 7.0f) << row.name << " wrote past the run";
                }
    }
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
}

// The vector logarithm and exponential redo libm's steps: spot checks would miss a wrong table entry
// or a rounding that differs in one place, so each meets libm on a sweep of the floats it treats
// alike (every table entry at every scale) besides the special values.
TEST(VectorOpsTest, LogAndExpGiveLibmsBitsOverSweepsOfTheFloats) {
    const auto sweep = [](std::uint32_t first, std::uint32_t last, std::uint32_t step) {
        std::vector<float> values;
        for (std::uint64_t bits = first; bits < last; bits += step) {
            const auto word = static_cast<std::uint32_t>(bits);
            float v;
            std::memcpy(&v, &word, sizeof v);
            values.push_back(v);
        }
        const float inf = std::numeric_limits<float>::infinity();
        for (float v : {1.0f, 0.0f, -0.0f, -1.0f, inf, -inf, std::numeric_limits<float>::quiet_NaN(), 88.0f,
                        -88.0f, 87.99999f, -103.97f, std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                        std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f)})
            values.insert(values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), v);
        return values;
    };
    // Whole vectors of them, so no value the library treats apart sends a vector to it.
    const auto mixedNegatives = [] {
        const float inf = std::numeric_limits<float>::infinity();
        std::vector<float> values;
        for (int i = 0; i < 8; ++i)
            for (float v : {-inf, -0.5f, -103.97f, -104.5f, -1e30f, 3.0f, -88.7f,
                            -std::numeric_limits<float>::max()})
                values.push_back(v * (1.0f + static_cast<float>(i) * 1e-3f));
        return values;
    };
    struct Case {
        const char *name;
        std::vector<float> values;
        void (*run)(const float *, float *, std::size_t);
        float (*plain)(float);
    };
    const Case cases[] = {
        {"ln over the positive floats", sweep(1, 0x7f800000u, 1021), naturalLog,
         [](float v) { return std::log(v); }},
        {"exp over both signs below 104", sweep(0, 0x42d00000u, 1019), exponential,
         [](float v) { return std::exp(v); }},
        {"exp over the negatives above -104", sweep(0x80000000u, 0xc2d00000u, 1019), exponential,
         [](float v) { return std::exp(v); }},
        {"exp across where it rounds to +0", sweep(0xc2c00000u, 0xc2e00000u, 7), exponential,
         [](float v) { return std::exp(v); }},
        {"exp from -104 down to -inf", sweep(0xc2d00000u, 0xff800000u, 1019), exponential,
         [](float v) { return std::exp(v); }},
        {"exp with -inf and huge negatives beside ordinary values", mixedNegatives(), exponential,
         [](float v) { return std::exp(v); }},
    };
    using platform::dsp::VectorLevel;
    for (const Case &c : cases) {
        std::vector<float> out(c.values.size());
        for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
            if (level > platform::dsp::cpuVectorLevel())
                continue;
            platform::dsp::limitVectorLevel(level);
            c.run(c.values.data(), out.data(), c.values.size());
            for (std::size_t i = 0; i < c.values.size(); ++i)
                ASSERT_TRUE(sameBits(out[i], c.plain(c.values[i])))
                    << c.name << ": " << c.values[i] << " at level " << static_cast<int>(level);
        }
    }
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
}

// The dot product sums in eight interleaved lanes at every level: the same bits as that order written
// out in scalars.
TEST(VectorOpsTest, DotProductKeepsItsOrderAtEveryLevel) {
    std::vector<float> a(259), b(259);
    for (std::size_t i = 0; i < a.size(); ++i) {
        a[i] = std::sin(static_cast<float>(i) * 1.3f) * 1e3f;
        b[i] = std::cos(static_cast<float>(i) * 0.7f);
    }
    using platform::dsp::VectorLevel;
    for (std::size_t n : {0u, 5u, 8u, 9u, 64u, 259u}) {
        float lanes[8] = {};
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8)
            for (std::size_t k = 0; k < 8; ++k)
                lanes[k] += a[i + k] * b[i + k];
        float want =
            ((lanes[0] + lanes[4]) + (lanes[1] + lanes[5])) + ((lanes[2] + lanes[6]) + (lanes[3] + lanes[7]));
        for (; i < n; ++i)
            want += a[i] * b[i];
        for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
            if (level > platform::dsp::cpuVectorLevel())
                continue;
            platform::dsp::limitVectorLevel(level);
            EXPECT_TRUE(sameBits(dotProduct(a.data(), b.data(), n), want))
                << n << " at level " << static_cast<int>(level);
        }
    }
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
}

// Each band's sums add its bins in order from +0, whatever the level and however many columns sit
// side by side (a partial vector of columns included); an empty band sums to +0.
TEST(VectorOpsTest, BandedProductAddsEachBandInOrder) {
    const std::size_t bins = 37;
    const std::vector<int> begin = {0, 3, 10, 20, 36, 5}, end = {4, 12, 10, 37, 37, 30};
    std::vector<float> weights(begin.size() * bins);
    for (std::size_t i = 0; i < weights.size(); ++i)
        weights[i] = std::sin(static_cast<float>(i) * 0.37f);
    using platform::dsp::VectorLevel;
    for (std::size_t columns : {1u, 5u, 16u, 21u, 35u}) {
        std::vector<float> values(bins * columns);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = std::cos(static_cast<float>(i) * 1.7f) * 1e4f;
        std::vector<float> want(begin.size() * columns);
        for (std::size_t b = 0; b < begin.size(); ++b)
            for (std::size_t c = 0; c < columns; ++c) {
                float sum = 0.0f;
                for (int k = begin[b]; k < end[b]; ++k)
                    sum += weights[b * bins + static_cast<std::size_t>(k)] *
                           values[static_cast<std::size_t>(k) * columns + c];
                want[b * columns + c] = sum;
            }
        for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
            if (level > platform::dsp::cpuVectorLevel())
                continue;
            platform::dsp::limitVectorLevel(level);
            std::vector<float> out(want.size() + 1, 7.0f);
            bandedProduct(weights.data(), bins, begin.data(), end.data(), begin.size(), values.data(),
                          columns, out.data());
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_TRUE(sameBits(out[i], want[i]))
                    << i << " of " << columns << " columns, level " << static_cast<int>(level);
            ASSERT_EQ(out.back(), 7.0f);
        }
    }
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
}

// Whole blocks of every width, the rows and columns past them, and strides wider than the block: each
// value lands in its place and nothing between the output's rows is written.
TEST(VectorOpsTest, TransposeTurnsRowsIntoColumns) {
    using platform::dsp::VectorLevel;
    const struct {
        std::size_t rows, columns, inStride, outStride;
    } shapes[] = {{16, 257, 257, 16}, {13, 257, 260, 13}, {4, 4, 4, 4},   {8, 9, 11, 10},
                  {32, 33, 40, 35},   {1, 20, 20, 1},     {20, 1, 3, 22}, {0, 5, 5, 0}};
    for (const auto &shape : shapes) {
        const std::vector<float> in = mixedValues(std::max<std::size_t>(shape.rows * shape.inStride, 1), 13);
        for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
            if (level > platform::dsp::cpuVectorLevel())
                continue;
            platform::dsp::limitVectorLevel(level);
            std::vector<float> out(shape.columns * shape.outStride + 1, 7.0f);
            transpose(in.data(), shape.inStride, shape.rows, shape.columns, out.data(), shape.outStride);
            for (std::size_t c = 0; c < shape.columns; ++c)
                for (std::size_t r = 0; r < shape.outStride; ++r) {
                    const float want = r < shape.rows ? in[r * shape.inStride + c] : 7.0f;
                    ASSERT_TRUE(sameBits(out[c * shape.outStride + r], want))
                        << shape.rows << "x" << shape.columns << " at row " << r << " column " << c
                        << ", level " << static_cast<int>(level);
                }
            ASSERT_EQ(out.back(), 7.0f);
        }
    }
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
}

// Rows of a filter: each output adds its taps in order from +0, reading every stride-th input and
// stepping by the row strides; the inputs between them (NaN here) and past the last tap's last never
// reach a sum, and nothing is written between or past the rows.
TEST(VectorOpsTest, TapSumsAddTheTapsInOrderAtEachStride) {
    constexpr std::size_t taps = 5, rows = 2, room = 140, inRowStride = 131, outRowStride = 43;
    constexpr std::size_t tapRoom = rows * inRowStride + room;
    const std::vector<float> values = mixedValues(taps * tapRoom, 13), weights = mixedValues(taps, 17);
    using platform::dsp::VectorLevel;
    for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
        if (level > platform::dsp::cpuVectorLevel())
            continue;
        platform::dsp::limitVectorLevel(level);
        for (std::size_t stride : {1, 2, 3})
            for (std::size_t n = 0; n <= 40; ++n) {
                // Each tap's rows hold their n inputs stride apart, NaN everywhere else.
                std::vector<float> in(taps * tapRoom, std::numeric_limits<float>::quiet_NaN());
                std::vector<const float *> starts;
                for (std::size_t t = 0; t < taps; ++t) {
                    float *start = in.data() + t * tapRoom + 1;
                    for (std::size_t r = 0; r < rows; ++r)
                        for (std::size_t i = 0; i < n; ++i)
                            start[r * inRowStride + i * stride] = values[t * tapRoom + r * room + i];
                    starts.push_back(start);
                }
                std::vector<float> out(rows * outRowStride, 7.0f);
                tapSums(starts.data(), weights.data(), taps, stride, rows, inRowStride, out.data(),
                        outRowStride, n);
                for (std::size_t r = 0; r < rows; ++r)
                    for (std::size_t i = 0; i < outRowStride; ++i) {
                        float want = 7.0f;
                        if (i < n) {
                            want = 0.0f;
                            for (std::size_t t = 0; t < taps; ++t)
                                want = want + values[t * tapRoom + r * room + i] * weights[t];
                        }
                        ASSERT_TRUE(sameBits(out[r * outRowStride + i], want))
                            << "row " << r << " output " << i << " of " << n << ", stride " << stride
                            << ", level " << static_cast<int>(level);
                    }
            }
    }
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
}

// Several filters over the same taps: each gets the bits of its own plain sum in tap order, with
// taps up to and past those the lanes hold at once, and its outputs where its stride puts them.
TEST(VectorOpsTest, ChannelTapSumsGiveEachFilterItsOwnSums) {
    constexpr std::size_t rows = 2, inRowStride = 97, outRowStride = 41, channels = 3, outChannelStride = 90;
    using platform::dsp::VectorLevel;
    for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
        if (level > platform::dsp::cpuVectorLevel())
            continue;
        platform::dsp::limitVectorLevel(level);
        for (std::size_t taps : {1, 9, 33})
            for (std::size_t stride : {1, 2, 3})
                for (std::size_t n : {3, 16, 37}) {
                    const std::size_t tapRoom = rows * inRowStride + n * stride;
                    const std::vector<float> in = mixedValues(taps * tapRoom, 19),
                                             weights = mixedValues(channels * taps, 23);
                    std::vector<const float *> starts;
                    for (std::size_t t = 0; t < taps; ++t)
                        starts.push_back(in.data() + t * tapRoom);
                    std::vector<float> out(channels * outChannelStride, 7.0f);
                    channelTapSums(starts.data(), weights.data(), taps, channels, stride, rows, inRowStride,
                                   out.data(), outChannelStride, outRowStride, n);
                    for (std::size_t c = 0; c < channels; ++c)
                        for (std::size_t i = 0; i < outChannelStride; ++i) {
                            const std::size_t r = i / outRowStride, j = i % outRowStride;
                            float want = 7.0f;
                            if (r < rows && j < n) {
                                want = 0.0f;
                                for (std::size_t t = 0; t < taps; ++t)
                                    want = want + starts[t][r * inRowStride + j * stride] * weights[c * taps + t];
                            }
                            ASSERT_TRUE(sameBits(out[c * outChannelStride + i], want))
                                << "filter " << c << " value " << i << ", " << taps << " taps, stride " << stride
                                << ", n " << n << ", level " << static_cast<int>(level);
                        }
                }
    }
    platform::dsp::limitVectorLevel(VectorLevel::Avx512);
}
