// The run-wise activations against their scalar references and double-precision values.
#include "platform/coreml/mil/VectorMath.h"

#include "platform/coreml/Float16.h"
#include "platform/coreml/VectorLevel.h"
#include "platform/coreml/mil/ElementwiseOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

using namespace platform::coreml::mil;

namespace {

// Distance in representable floats (same sign, finite).
int64_t ulpDistance(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    return std::llabs(static_cast<int64_t>(ia) - static_cast<int64_t>(ib));
}

// `count` values spread evenly over +-2^31 scale, from a linear congruential sequence.
std::vector<float> spreadValues(std::size_t count, uint32_t state, float scale) {
    std::vector<float> x(count);
    for (float &v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<int32_t>(state)) * scale;
    }
    return x;
}

} // namespace

TEST(VectorMath, ExponentialStaysWithinTwoUlpsOverItsRange) {
    std::vector<float> x;
    for (float v = -103.0f; v <= 88.7f; v += 0.0137f)
        x.push_back(v);
    std::vector<float> y(x.size());
    expRun(x.data(), y.data(), static_cast<int64_t>(x.size()));
    int64_t worst = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float want = static_cast<float>(std::exp(static_cast<double>(x[i])));
        if (want < std::numeric_limits<float>::min()) {
            // Subnormal results: within one unit of the smallest subnormal.
            EXPECT_NEAR(y[i], want, std::numeric_limits<float>::denorm_min()) << x[i];
            continue;
        }
        worst = std::max(worst, ulpDistance(y[i], want));
    }
    EXPECT_LE(worst, 2);
}

TEST(VectorMath, SpecialValuesAndLimits) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, exp;
    };
    const std::vector<Case> cases = {
        {0.0f, 1.0f},    {-0.0f, 1.0f},  {inf, inf},
        {-inf, 0.0f},    {89.0f, inf},   {1000.0f, inf},
        {-110.0f, 0.0f}, {-1e30f, 0.0f}, {88.72f, static_cast<float>(std::exp(static_cast<double>(88.72f)))}};
    for (const auto &c : cases) {
        float y = 0;
        expRun(&c.x, &y, 1);
        if (std::isinf(c.exp) || c.exp == 0.0f)
            EXPECT_EQ(y, c.exp) << c.x;
        else
            EXPECT_LE(ulpDistance(y, c.exp), 2) << c.x;
    }
    float y = 0;
    expRun(&nan, &y, 1);
    EXPECT_TRUE(std::isnan(y));
    sigmoidRun(&nan, &y, 1);
    EXPECT_TRUE(std::isnan(y));
    const float big[] = {-inf, -200.0f, 200.0f, inf};
    float s[4], u[4];
    sigmoidRun(big, s, 4);
    siluRun(big, u, 4);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_EQ(s[2], 1.0f);
    EXPECT_EQ(s[3], 1.0f);
    EXPECT_EQ(u[2], 200.0f);
    EXPECT_EQ(u[3], inf);
    EXPECT_EQ(u[1], -0.0f);
}

TEST(VectorMath, ResultsDoNotDependOnPositionInTheRun) {
    std::vector<float> x(103);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = std::sin(static_cast<float>(i)) * 20.0f;
    using Run = void (*)(const float *, float *, int64_t);
    for (Run run :
         {Run{expRun}, Run{sigmoidRun}, Run{siluRun}, Run{tanhRun}, Run{erfRun}, Run{geluExactRun}}) {
        std::vector<float> whole(x.size());
        run(x.data(), whole.data(), static_cast<int64_t>(x.size()));
        for (std::size_t start : {1u, 2u, 3u, 50u}) {
            std::vector<float> part(x.size() - start);
            run(x.data() + start, part.data(), static_cast<int64_t>(part.size()));
            EXPECT_EQ(std::memcmp(part.data(), whole.data() + start, part.size() * 4), 0) << start;
        }
        // In place gives the same values.
        std::vector<float> inPlace = x;
        run(inPlace.data(), inPlace.data(), static_cast<int64_t>(inPlace.size()));
        EXPECT_EQ(inPlace, whole);
    }
    std::vector<float> s(x.size()), u(x.size());
    sigmoidRun(x.data(), s.data(), static_cast<int64_t>(x.size()));
    siluRun(x.data(), u.data(), static_cast<int64_t>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double sigmoid = 1.0 / (1.0 + std::exp(-static_cast<double>(x[i])));
        EXPECT_NEAR(s[i], sigmoid, 3e-7) << x[i];
        EXPECT_NEAR(u[i], x[i] * sigmoid, std::fabs(x[i]) * 3e-7) << x[i];
    }
}

TEST(VectorMath, EveryVectorWidthGivesTheGenericResults) {
    using platform::coreml::VectorLevel;
    // Random values over the whole range plus NaN, infinities, denormals and zeros, in runs whose
    // lengths are not multiples of any vector width.
    std::vector<float> x;
    uint32_t state = 12345;
    for (int i = 0; i < 40000; ++i) {
        state = state * 1664525u + 1013904223u;
        x.push_back(static_cast<float>(static_cast<int32_t>(state)) * (i % 3 == 0 ? 1e-7f : 5e-9f));
    }
    for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                    -1e-40f, 0.0f, -0.0f, 88.8f, -110.0f, 1e30f, -1e30f})
        x.push_back(v);
    using Run = void (*)(const float *, float *, int64_t);
    // The wide widths use fused multiply-adds and the generic one does not: each lies within its
    // bound of double precision (see the bounds test below), so the two differ by at most the sum,
    // rounded down: two units, four for the sigmoid forms, and |x| 2^-23 more where exact gelu
    // cancels below zero.
    struct WidthRow {
        const char *name;
        Run run;
        int64_t bound;
        bool cancels;
    };
    const std::vector<WidthRow> runs = {{"exp", expRun, 2, false},
                                        {"sigmoid", sigmoidRun, 4, false},
                                        {"silu", siluRun, 4, false},
                                        {"geluTanh", geluTanhRun, 4, false},
                                        {"geluSigmoid", geluSigmoidRun, 4, false},
                                        {"tanh", tanhRun, 2, false},
                                        {"erf", erfRun, 2, false},
                                        {"geluExact", geluExactRun, 2, true}};
    for (const auto &[name, run, bound, cancels] : runs) {
        for (int64_t length : {int64_t{1}, int64_t{7}, int64_t{23}, static_cast<int64_t>(x.size())}) {
            platform::coreml::limitVectorLevel(VectorLevel::Generic);
            std::vector<float> generic(static_cast<std::size_t>(length));
            run(x.data() + x.size() - static_cast<std::size_t>(length), generic.data(), length);
            for (VectorLevel level : {VectorLevel::Avx2, VectorLevel::Avx512}) {
                platform::coreml::limitVectorLevel(level);
                std::vector<float> wide(static_cast<std::size_t>(length));
                run(x.data() + x.size() - static_cast<std::size_t>(length), wide.data(), length);
                for (std::size_t i = 0; i < wide.size(); ++i) {
                    if (std::isnan(generic[i])) {
                        ASSERT_TRUE(std::isnan(wide[i])) << name;
                        continue;
                    }
                    // Below 2^-100 a sigmoid factor is subnormal and keeps only a few bits.
                    if (std::fabs(generic[i]) < 0x1p-100f) {
                        ASSERT_LE(std::fabs(wide[i] - generic[i]), 0x1p-100f) << name;
                        continue;
                    }
                    const float at = x[x.size() - wide.size() + i];
                    if (cancels && at < 0 && std::fabs(wide[i] - generic[i]) <= -at * 0x1p-23f)
                        continue;
                    ASSERT_LE(ulpDistance(wide[i], generic[i]), bound) << name << " of " << at;
                }
            }
        }
    }
    platform::coreml::limitVectorLevel(VectorLevel::Avx512);
}

// AVX-512 scales by 2^n in one instruction where AVX2 takes two halves: both round once, so every
// activation gives the same bits at the two widths, across the ranges where e^x ends subnormal or
// overflows, on every length of a last partial vector.
TEST(VectorMath, TheWideWidthsGiveTheSameBits) {
    using platform::coreml::VectorLevel;
    if (platform::coreml::cpuVectorLevel() < VectorLevel::Avx512)
        GTEST_SKIP() << "no AVX-512 on this CPU";
    std::vector<float> x;
    for (float v = -112.0f; v < -85.0f; v += 0.00137f)
        x.push_back(v);
    for (float v = 87.0f; v < 89.5f; v += 0.0001f)
        x.push_back(v);
    for (float v = -12.0f; v < 12.0f; v += 0.00071f)
        x.push_back(v);
    for (float v : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                    -1e-40f, 0.0f, -0.0f})
        x.push_back(v);
    using Run = void (*)(const float *, float *, int64_t);
    const std::vector<std::pair<const char *, Run>> runs = {
        {"exp", expRun},           {"sigmoid", sigmoidRun},         {"silu", siluRun},
        {"geluTanh", geluTanhRun}, {"geluSigmoid", geluSigmoidRun}, {"tanh", tanhRun},
        {"erf", erfRun},           {"geluExact", geluExactRun}};
    for (const auto &[name, run] : runs) {
        for (int64_t length :
             {int64_t{1}, int64_t{9}, int64_t{15}, int64_t{17}, static_cast<int64_t>(x.size())}) {
            const float *from = x.data() + x.size() - static_cast<std::size_t>(length);
            std::vector<float> narrow(static_cast<std::size_t>(length)), wide(narrow.size());
            platform::coreml::limitVectorLevel(VectorLevel::Avx2);
            run(from, narrow.data(), length);
            platform::coreml::limitVectorLevel(VectorLevel::Avx512);
            run(from, wide.data(), length);
            // NaN's sign may differ: which operand's NaN an instruction passes on is the
            // compiler's choice.
            for (std::size_t i = 0; i < narrow.size(); ++i) {
                if (std::isnan(narrow[i]))
                    ASSERT_TRUE(std::isnan(wide[i])) << name;
                else
                    ASSERT_EQ(std::memcmp(&narrow[i], &wide[i], 4), 0)
                        << name << " of " << from[i] << ": " << narrow[i] << " and " << wide[i];
            }
        }
    }
}

// Vector add, sub and mul equal the scalar operations at every width, for two runs and for a run with
// one repeated value on either side, including NaN, infinities and denormals.
TEST(VectorMath, ArithmeticRunsEqualTheScalarOperations) {
    using platform::coreml::VectorLevel;
    std::vector<float> a = spreadValues(203, 11, 1e-8f), b = spreadValues(203, 13, 3e-9f);
    a[4] = std::numeric_limits<float>::quiet_NaN();
    a[20] = std::numeric_limits<float>::infinity();
    b[20] = -std::numeric_limits<float>::infinity();
    a[30] = 1e-40f;
    b[31] = -3e-39f;
    struct Row {
        const char *name;
        ArithmeticRun run;
        float (*scalar)(float, float);
    };
    const std::vector<Row> rows = {{"add", addRun, [](float p, float q) { return p + q; }},
                                   {"sub", subRun, [](float p, float q) { return p - q; }},
                                   {"mul", mulRun, [](float p, float q) { return p * q; }}};
    const std::vector<std::pair<int64_t, int64_t>> strides = {{1, 1}, {0, 1}, {1, 0}};
    for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
        if (level > platform::coreml::cpuVectorLevel())
            continue;
        platform::coreml::limitVectorLevel(level);
        for (const Row &row : rows)
            for (const auto &[strideA, strideB] : strides)
                for (int64_t n : {int64_t{1}, int64_t{5}, int64_t{17}, int64_t{203}}) {
                    // Start past the first values, so a repeated operand is one of the specials too.
                    const float *pa = a.data() + (strideA == 0 ? 20 : 0),
                                *pb = b.data() + (strideB == 0 ? 31 : 0);
                    std::vector<float> out(static_cast<std::size_t>(n) + 1, 7.0f);
                    row.run(pa, strideA, pb, strideB, out.data(), n);
                    for (int64_t j = 0; j < n; ++j) {
                        const float want = row.scalar(pa[j * strideA], pb[j * strideB]);
                        const float got = out[static_cast<std::size_t>(j)];
                        if (std::isnan(want))
                            ASSERT_TRUE(std::isnan(got)) << row.name << " at " << j;
                        else
                            ASSERT_EQ(std::memcmp(&got, &want, 4), 0)
                                << row.name << " at " << j << " of " << n;
                    }
                    EXPECT_EQ(out.back(), 7.0f) << row.name << ": wrote past the run";
                }
    }
    platform::coreml::limitVectorLevel(VectorLevel::Avx512);
}

// relu is exact: the scalar form's bits at every width (NaN and -0 give +0), in place or not, on
// runs that end inside a vector.
TEST(VectorMath, ReluGivesTheScalarBitsAtEveryWidth) {
    using platform::coreml::VectorLevel;
    std::vector<float> x = spreadValues(203, 7, 1e-30f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),  -std::numeric_limits<float>::infinity(),
                              -0.0f, 0.0f, 1e-40f, -1e-40f, std::numeric_limits<float>::max()};
    std::copy(std::begin(specials), std::end(specials), x.begin() + 3);
    for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
        if (level > platform::coreml::cpuVectorLevel())
            continue;
        platform::coreml::limitVectorLevel(level);
        for (int64_t n : {int64_t{1}, int64_t{12}, int64_t{17}, int64_t{203}})
            for (const bool inPlace : {false, true}) {
                std::vector<float> out(static_cast<std::size_t>(n) + 1, 7.0f);
                if (inPlace)
                    std::copy_n(x.begin(), n, out.begin());
                reluRun(inPlace ? out.data() : x.data(), out.data(), n);
                for (int64_t j = 0; j < n; ++j) {
                    const float want = platform::coreml::mil::ops::relu(x[static_cast<std::size_t>(j)]);
                    ASSERT_EQ(std::memcmp(&out[static_cast<std::size_t>(j)], &want, 4), 0)
                        << "level " << static_cast<int>(level) << " at " << j << " of " << n;
                }
                EXPECT_EQ(out.back(), 7.0f) << "wrote past the run";
            }
    }
    platform::coreml::limitVectorLevel(VectorLevel::Avx512);
}

// The softmax and layer_norm passes give the generic results at every width, gamma and beta present or
// not, on lengths that are not multiples of any width.
TEST(VectorMath, RowPassesGiveTheGenericResultsAtEveryWidth) {
    using platform::coreml::VectorLevel;
    std::vector<float> x(1003), gamma(x.size()), beta(x.size());
    uint32_t state = 99;
    for (std::size_t i = 0; i < x.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        x[i] = static_cast<float>(static_cast<int32_t>(state)) * 1e-8f;
        gamma[i] = std::cos(static_cast<float>(i));
        beta[i] = std::sin(static_cast<float>(i)) * 0.1f;
    }
    x[5] = std::numeric_limits<float>::quiet_NaN();
    x[17] = -std::numeric_limits<float>::infinity();
    x[40] = 1e-40f;
    auto passes = [&](int64_t n) {
        std::vector<std::vector<float>> out(5, std::vector<float>(static_cast<std::size_t>(n)));
        expShiftedRun(x.data(), out[0].data(), n, 3.5f);
        out[1] = out[0];
        scaleRun(out[1].data(), n, 0.1375f);
        normaliseRun(x.data(), out[2].data(), n, 0.3f, 1.7f, gamma.data(), beta.data());
        normaliseRun(x.data(), out[3].data(), n, 0.3f, 1.7f, nullptr, nullptr);
        normaliseRun(x.data(), out[4].data(), n, 0.3f, 1.7f, gamma.data(), nullptr);
        return out;
    };
    for (int64_t n : {int64_t{1}, int64_t{7}, int64_t{23}, static_cast<int64_t>(x.size())}) {
        platform::coreml::limitVectorLevel(VectorLevel::Generic);
        const auto generic = passes(n);
        std::vector<std::vector<float>> fused;
        for (VectorLevel level : {VectorLevel::Avx2, VectorLevel::Avx512}) {
            platform::coreml::limitVectorLevel(level);
            const auto wide = passes(n);
            // The exponential's fused multiply-adds at the wide widths: within two units of the
            // generic width's, and the same bits at both wide widths.
            for (std::size_t k = 0; k < 2; ++k) {
                for (std::size_t i = 0; i < wide[k].size(); ++i) {
                    if (!std::isnan(generic[k][i])) {
                        ASSERT_LE(ulpDistance(wide[k][i], generic[k][i]), 2) << "pass " << k << " at " << i;
                    }
                }
            }
            for (std::size_t k = 2; k < wide.size(); ++k)
                ASSERT_EQ(std::memcmp(wide[k].data(), generic[k].data(), wide[k].size() * 4), 0)
                    << "pass " << k << " length " << n;
            if (fused.empty()) {
                fused = wide;
            } else if (platform::coreml::cpuVectorLevel() == VectorLevel::Avx512) {
                for (std::size_t k = 0; k < 2; ++k)
                    ASSERT_EQ(std::memcmp(wide[k].data(), fused[k].data(), wide[k].size() * 4), 0)
                        << "pass " << k << " length " << n;
            }
        }
    }
    platform::coreml::limitVectorLevel(VectorLevel::Avx512);
}

// Softmax's one-pass exponentials and sum give what the two passes give, short rows and long ones
// with a partial last block, -inf (a masked score) among the values.
TEST(VectorMath, ExponentialsWithTheirSumGiveTheTwoPassesBits) {
    using platform::coreml::VectorLevel;
    std::vector<float> x = spreadValues(1003, 5, 4e-9f);
    x[9] = -std::numeric_limits<float>::infinity();
    x[600] = -std::numeric_limits<float>::infinity();
    for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
        if (level > platform::coreml::cpuVectorLevel())
            continue;
        platform::coreml::limitVectorLevel(level);
        for (int64_t n : {int64_t{1}, int64_t{15}, int64_t{17}, int64_t{188}, int64_t{511}, int64_t{512},
                          int64_t{700}, static_cast<int64_t>(x.size())}) {
            std::vector<float> twoPasses(static_cast<std::size_t>(n)), onePass(twoPasses.size());
            expShiftedRun(x.data(), twoPasses.data(), n, 2.5f);
            const float sum = rowSum(twoPasses.data(), n);
            const float fused = expShiftedSumRun(x.data(), onePass.data(), n, 2.5f);
            ASSERT_EQ(std::memcmp(onePass.data(), twoPasses.data(), onePass.size() * 4), 0) << n;
            ASSERT_EQ(std::memcmp(&fused, &sum, 4), 0) << n << " at level " << static_cast<int>(level);
        }
    }
    platform::coreml::limitVectorLevel(VectorLevel::Avx512);
}

// Blocks of layer_norm and softmax rows behind one dispatch give the bits of each row's separate
// passes, at every width: short rows (which softmax takes in pairs) and long ones with partial last
// vectors and blocks, odd and even row counts, with or without gamma and beta; masked scores (-inf),
// a NaN and a fully masked softmax row among them.
TEST(VectorMath, RowBlocksGiveTheBitsOfEachRowsPasses) {
    using platform::coreml::VectorLevel;
    const std::vector<float> gamma = spreadValues(1030, 19, 5e-10f), beta = spreadValues(1030, 23, 1e-10f);
    auto same = [](const std::vector<float> &a, const std::vector<float> &b) {
        return std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
    };
    const float epsilon = 1e-5f;
    for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
        if (level > platform::coreml::cpuVectorLevel())
            continue;
        platform::coreml::limitVectorLevel(level);
        for (int64_t n : {int64_t{1}, int64_t{7}, int64_t{40}, int64_t{188}, int64_t{511}, int64_t{512},
                          int64_t{700}, int64_t{1030}}) {
            for (int64_t rows : {int64_t{1}, int64_t{2}, int64_t{5}}) {
                const std::size_t count = static_cast<std::size_t>(rows * n);
                const std::vector<float> x = spreadValues(count, 17, 2e-9f);
                std::vector<float> scores = x;
                scores[std::min<std::size_t>(9, count - 1)] = -std::numeric_limits<float>::infinity();
                scores[count / 2] = -std::numeric_limits<float>::infinity();
                if (rows == 5) {
                    scores[count - 3] = std::numeric_limits<float>::quiet_NaN();
                    std::fill(scores.begin() + n, scores.begin() + 2 * n,
                              -std::numeric_limits<float>::infinity());
                }
                for (const auto &[g, b] : {std::pair<const float *, const float *>{gamma.data(), beta.data()},
                                           {nullptr, nullptr},
                                           {gamma.data(), nullptr},
                                           {nullptr, beta.data()}}) {
                    std::vector<float> passes(count), block(count);
                    for (int64_t o = 0; o < rows; ++o) {
                        const float *in = x.data() + o * n;
                        const float mean = rowSum(in, n) / static_cast<float>(n);
                        const float variance = rowSquaredDeviation(in, n, mean) / static_cast<float>(n);
                        normaliseRun(in, passes.data() + o * n, n, mean, 1.0f / std::sqrt(variance + epsilon),
                                     g, b);
                    }
                    layerNormRows(x.data(), block.data(), rows, n, epsilon, g, b);
                    ASSERT_TRUE(same(passes, block)) << "layer_norm, " << rows << " rows of " << n
                                                     << " at level " << static_cast<int>(level);
                }
                std::vector<float> passes(count), block(count);
                for (int64_t o = 0; o < rows; ++o) {
                    const float *in = scores.data() + o * n;
                    float *out = passes.data() + o * n;
                    scaleRun(out, n, 1.0f / expShiftedSumRun(in, out, n, rowMax(in, n)));
                }
                softmaxRows(scores.data(), block.data(), rows, n);
                ASSERT_TRUE(same(passes, block))
                    << "softmax, " << rows << " rows of " << n << " at level " << static_cast<int>(level);
            }
        }
    }
    platform::coreml::limitVectorLevel(VectorLevel::Avx512);
}

TEST(VectorMath, RowReductionsMatchDoubleAndGiveTheSameBitsAtEveryWidth) {
    using platform::coreml::VectorLevel;
    std::vector<float> x = spreadValues(1003, 7, 1e-9f);
    x[3] = 1e-40f;
    std::vector<float> withNaN = x;
    withNaN[2] = std::numeric_limits<float>::quiet_NaN();
    withNaN[70] = std::numeric_limits<float>::quiet_NaN();
    for (int64_t n : {int64_t{1}, int64_t{7}, int64_t{63}, int64_t{64}, int64_t{65}, int64_t{188},
                      static_cast<int64_t>(x.size())}) {
        double sum = 0, magnitude = 0;
        for (int64_t j = 0; j < n; ++j)
            sum += x[static_cast<std::size_t>(j)], magnitude += std::fabs(x[static_cast<std::size_t>(j)]);
        const float mean = static_cast<float>(sum / static_cast<double>(n));
        double deviation = 0;
        for (int64_t j = 0; j < n; ++j)
            deviation += std::pow(static_cast<double>(x[static_cast<std::size_t>(j)] - mean), 2);
        const float largest = *std::max_element(x.begin(), x.begin() + n);
        float largestNumber = -std::numeric_limits<float>::infinity();
        for (int64_t j = 0; j < n; ++j)
            if (!std::isnan(withNaN[static_cast<std::size_t>(j)]))
                largestNumber = std::max(largestNumber, withNaN[static_cast<std::size_t>(j)]);
        platform::coreml::limitVectorLevel(VectorLevel::Generic);
        const float genericSum = rowSum(x.data(), n);
        const float genericDeviation = rowSquaredDeviation(x.data(), n, mean);
        EXPECT_NEAR(genericSum, sum, magnitude * 1e-6) << n;
        EXPECT_NEAR(genericDeviation, deviation, deviation * 1e-6) << n;
        EXPECT_EQ(rowMax(x.data(), n), largest) << n;
        EXPECT_EQ(rowMax(withNaN.data(), n), largestNumber) << n;
        for (VectorLevel level : {VectorLevel::Avx2, VectorLevel::Avx512}) {
            platform::coreml::limitVectorLevel(level);
            const float wideSum = rowSum(x.data(), n);
            const float wideDeviation = rowSquaredDeviation(x.data(), n, mean);
            EXPECT_EQ(std::memcmp(&wideSum, &genericSum, 4), 0) << n;
            EXPECT_EQ(std::memcmp(&wideDeviation, &genericDeviation, 4), 0) << n;
            EXPECT_EQ(rowMax(withNaN.data(), n), largestNumber) << n;
        }
    }
    platform::coreml::limitVectorLevel(VectorLevel::Avx512);
}

namespace {

float ulpOf(float v) {
    const float a = std::fabs(v);
    return std::nextafter(a, std::numeric_limits<float>::infinity()) - a;
}

// The spacing of half-precision values at |v| (v already a half value).
float halfUlpOf(float v) {
    const uint16_t bits = platform::coreml::floatToHalf(std::fabs(v));
    return platform::coreml::halfToFloat(static_cast<uint16_t>(bits + 1)) -
           platform::coreml::halfToFloat(bits);
}

float roundedToHalf(float v) {
    return platform::coreml::halfToFloat(platform::coreml::floatToHalf(v));
}

// Arguments over every branch of the polynomial kernels: a dense sweep, the edges between branches
// and intervals and their neighbours, tiny and huge values, and the special ones.
std::vector<float> polynomialArguments() {
    std::vector<float> x;
    for (float v = 0.0f; v < 12.0f; v += 0.00071f)
        x.push_back(v);
    for (float v = 1e-30f; v < 1e30f; v *= 1.37f)
        x.push_back(v);
    // tanh's branches meet at 0.625 and it clamps at 10; erf's intervals meet at every quarter up to
    // 4, which exact gelu reaches at sqrt 2 times that.
    std::vector<float> edges = {0.625f, 10.0f};
    for (int k = 1; k <= 16; ++k)
        edges.insert(edges.end(),
                     {0.25f * static_cast<float>(k), 0.25f * static_cast<float>(k) * 1.41421356f});
    for (float edge : edges) {
        float v = edge;
        for (int k = 0; k < 4; ++k)
            v = std::nextafter(v, 0.0f);
        for (int k = 0; k < 9; ++k, v = std::nextafter(v, 100.0f))
            x.push_back(v);
    }
    for (float v : {std::numeric_limits<float>::denorm_min(), 1e-40f, std::numeric_limits<float>::min(),
                    std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()})
        x.push_back(v);
    const std::size_t positives = x.size();
    for (std::size_t i = 0; i < positives; ++i)
        x.push_back(-x[i]);
    x.push_back(std::numeric_limits<float>::quiet_NaN());
    return x;
}

} // namespace

// Each polynomial kernel beside its scalar reference and the double-precision value, with the error
// bound it promises for fp32 results and for results a program then rounds to fp16.
TEST(VectorMath, PolynomialKernelsStayWithinTheirBoundsOfTheReference) {
    using Run = void (*)(const float *, float *, int64_t);
    struct Row {
        const char *name;
        Run run;
        float (*reference)(float);
        double (*truth)(double);
        bool cancelsBelowZero; // 1 + erf(x) loses |x| 2^-24 of absolute accuracy as erf nears -1
    };
    const std::vector<Row> rows = {
        {"tanh", tanhRun, ops::tanh, [](double v) { return std::tanh(v); }, false},
        {"erf", erfRun, ops::erf, [](double v) { return std::erf(v); }, false},
        {"gelu", geluExactRun, ops::geluExact,
         [](double v) { return 0.5 * v * std::erfc(-v * 0.70710678118654752); }, true},
    };
    const std::vector<float> x = polynomialArguments();
    for (const Row &row : rows) {
        std::vector<float> y(x.size());
        row.run(x.data(), y.data(), static_cast<int64_t>(x.size()));
        for (std::size_t i = 0; i < x.size(); ++i) {
            const float ref = row.reference(x[i]);
            if (std::isnan(ref)) {
                ASSERT_TRUE(std::isnan(y[i])) << row.name << " of " << x[i];
                continue;
            }
            if (std::isinf(ref)) {
                ASSERT_EQ(y[i], ref) << row.name << " of " << x[i];
                continue;
            }
            const float truth = static_cast<float>(row.truth(x[i]));
            const float slack = row.cancelsBelowZero ? std::fabs(x[i]) * 0x1p-24f : 0.0f;
            // fp32: one unit from the correctly rounded value, two from the reference (itself
            // within one).
            ASSERT_LE(std::fabs(y[i] - truth), ulpOf(truth) + slack) << row.name << " of " << x[i];
            ASSERT_LE(std::fabs(y[i] - ref), 2 * ulpOf(ref) + slack) << row.name << " of " << x[i];
            ASSERT_EQ(std::signbit(y[i]), std::signbit(ref)) << row.name << " of " << x[i];
            // fp16: the two round to the same half or to neighbours.
            const float y16 = roundedToHalf(y[i]), ref16 = roundedToHalf(ref);
            if (std::isinf(ref16))
                ASSERT_EQ(y16, ref16) << row.name << " of " << x[i];
            else
                ASSERT_LE(std::fabs(y16 - ref16), halfUlpOf(ref16) + slack) << row.name << " of " << x[i];
        }
    }
}

// Every activation at every vector width the CPU has, against double precision and against its
// scalar form, within the bounds (units in the last place) each row gives: the wide widths use fused
// multiply-adds, the generic one does not, and the scalar forms themselves round e^x, 1 + e^x and
// the quotient one by one (their sigmoid lies 2.3 units from double precision). Allows |x| 2^-24
// where the gelu forms cancel below zero and |x| times the smallest subnormal where a sigmoid factor
// underflows; results below 2^-100 need only be that close to the scalar forms'. Prints the worst
// distances.
TEST(VectorMath, EveryWidthStaysWithinItsBoundsOfDoublePrecisionAndTheScalarForm) {
    using platform::coreml::VectorLevel;
    using Run = void (*)(const float *, float *, int64_t);
    struct AccuracyRow {
        const char *name;
        Run run;
        float (*reference)(float);
        double (*truth)(double);
        bool cancelsBelowZero, sigmoidFactor;
        double truthBound, referenceBound;
    };
    const std::vector<AccuracyRow> rows = {
        {"exp", expRun, [](float v) { return std::exp(v); }, [](double v) { return std::exp(v); }, false,
         false, 1.5, 1},
        {"sigmoid", sigmoidRun, ops::sigmoid, [](double v) { return 1.0 / (1.0 + std::exp(-v)); }, false,
         false, 3, 4},
        {"silu", siluRun, [](float v) { return v * ops::sigmoid(v); },
         [](double v) { return v / (1.0 + std::exp(-v)); }, false, true, 3, 4},
        {"gelu tanh", geluTanhRun,
         [](float v) { return 0.5f * v * (1.0f + std::tanh(0.7978845608f * (v + 0.044715f * v * v * v))); },
         [](double v) { return v / (1.0 + std::exp(-1.5957691216057307 * (v + 0.044715 * v * v * v))); },
         true, true, 2, 3},
        {"gelu sigmoid", geluSigmoidRun, [](float v) { return v * ops::sigmoid(1.702f * v); },
         [](double v) { return v / (1.0 + std::exp(-double(1.702f * static_cast<float>(v)))); }, false, true,
         3, 4},
        {"tanh", tanhRun, ops::tanh, [](double v) { return std::tanh(v); }, false, false, 1.5, 2},
        {"erf", erfRun, ops::erf, [](double v) { return std::erf(v); }, false, false, 1.5, 1},
        {"gelu exact", geluExactRun, ops::geluExact,
         [](double v) { return 0.5 * v * std::erfc(-v * 0.70710678118654752); }, true, false, 2, 2},
    };
    std::vector<float> x = polynomialArguments();
    for (float v = -100.0f; v < 90.0f; v += 0.0031f)
        x.push_back(v);
    for (VectorLevel level : {VectorLevel::Generic, VectorLevel::Avx2, VectorLevel::Avx512}) {
        if (level > platform::coreml::cpuVectorLevel())
            continue;
        platform::coreml::limitVectorLevel(level);
        for (const AccuracyRow &row : rows) {
            std::vector<float> y(x.size());
            row.run(x.data(), y.data(), static_cast<int64_t>(x.size()));
            double worstTruth = 0, worstReference = 0;
            for (std::size_t i = 0; i < x.size(); ++i) {
                const float ref = row.reference(x[i]);
                const double truth = row.truth(x[i]);
                if (std::isnan(ref) || std::isinf(ref)) {
                    ASSERT_TRUE(std::isnan(ref) ? std::isnan(y[i]) : y[i] == ref)
                        << row.name << " of " << x[i];
                    continue;
                }
                // Results below 2^-100 (the sigmoid forms far below zero, where e^-x leaves the float
                // range) come out as the scalar forms', which flush them towards zero the same way.
                if (std::fabs(truth) < 0x1p-100) {
                    ASSERT_LE(std::fabs(y[i] - ref), 0x1p-100) << row.name << " of " << x[i];
                    continue;
                }
                const float a = std::fabs(x[i]);
                const double slack = (row.cancelsBelowZero && x[i] < 0 ? a * 0x1p-24 : 0.0) +
                                     (row.sigmoidFactor ? a * std::numeric_limits<float>::denorm_min() : 0.0);
                const double unit =
                    std::max(ulpOf(static_cast<float>(truth)), std::numeric_limits<float>::denorm_min());
                const double fromTruth = std::max(0.0, std::fabs(y[i] - truth) - slack) / unit;
                ASSERT_LE(fromTruth, row.truthBound)
                    << row.name << " of " << x[i] << " at level " << static_cast<int>(level);
                worstTruth = std::max(worstTruth, fromTruth);
                const double refUnit = std::max(ulpOf(ref), std::numeric_limits<float>::denorm_min());
                const double fromReference = std::max(0.0, std::fabs(y[i] - ref) - slack) / refUnit;
                ASSERT_LE(fromReference, row.referenceBound) << row.name << " of " << x[i];
                worstReference = std::max(worstReference, fromReference);
            }
            std::printf(
                "%-12s level %d: worst %.2f ulp from double precision, %.2f from the scalar reference\n",
                row.name, static_cast<int>(level), worstTruth, worstReference);
        }
    }
    platform::coreml::limitVectorLevel(VectorLevel::Avx512);
}
