#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace VDSPOperations = DuzezorEduzu::VDSPOperations;
constexpr float kVdspInfinity = std::numeric_limits<float>::infinity();

TEST(VDSPOperationsTest, L2Normalize) {
    const auto unit = VDSPOperations::l2Normalize({3, 4});
    ASSERT_EQ(unit.size(), 2u);
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
    EXPECT_EQ(VDSPOperations::l2Normalize({0, 0}), (std::vector<float>{0, 0}));
    EXPECT_TRUE(VDSPOperations::l2Normalize({}).empty());
    // Tiny vectors are divided by the 1e-12 floor rather than blown up to unit length.
    const auto tiny = VDSPOperations::l2Normalize({1e-14f, 0});
    EXPECT_FLOAT_EQ(tiny[0], 1e-2f);
    // Values whose squares leave the float range still give a unit vector, not zeros.
    const auto huge = VDSPOperations::l2Normalize({3e30f, -4e30f});
    EXPECT_FLOAT_EQ(huge[0], 0.6f);
    EXPECT_FLOAT_EQ(huge[1], -0.8f);
}

TEST(VDSPOperationsTest, LogSumExp) {
    EXPECT_EQ(VDSPOperations::logSumExp({}), -kVdspInfinity);
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({0, 0}), std::log(2.0f));
    // Shifting by the maximum keeps large scores finite.
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({1000, 1000}), 1000 + std::log(2.0f));
    EXPECT_FLOAT_EQ(VDSPOperations::logSumExp({-kVdspInfinity, 0}), 0);
    EXPECT_EQ(VDSPOperations::logSumExp({-kVdspInfinity, -kVdspInfinity}), -kVdspInfinity);
    EXPECT_EQ(VDSPOperations::logSumExp({kVdspInfinity, 0}), kVdspInfinity);
}

// Past 2^24 terms a float sum stops growing: the norm of 2^25 ones came out as 1.414, and the log-sum
// of 2^25 zeros as ln 2^24 = 16.636 instead of ln 2^25 = 17.329.
TEST(VDSPOperationsTest, SumsKeepGrowingPastTheFloatMantissa) {
    const std::vector<float> ones(std::size_t{1} << 25, 1.0f);
    const auto unit = VDSPOperations::l2Normalize(ones);
    double norm = 0;
    for (float value : unit)
        norm += static_cast<double>(value) * value;
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-4);
    const std::vector<float> zeros(std::size_t{1} << 25, 0.0f);
    EXPECT_NEAR(VDSPOperations::logSumExp(zeros), 25 * std::log(2.0), 1e-4);
    // A largest finite value squares past the float range; the direction is still kept.
    const auto extreme = VDSPOperations::l2Normalize({std::numeric_limits<float>::max(), 0, -std::numeric_limits<float>::max()});
    EXPECT_NEAR(extreme[0], 0.70710678f, 1e-6f);
    EXPECT_EQ(extreme[1], 0.0f);
    EXPECT_NEAR(extreme[2], -0.70710678f, 1e-6f);
}

// Rows at once give, bit for bit, the plain max-shifted sum of libm exponentials row by row, the
// special rows included, at widths that do and do not fill vector lanes.
TEST(VDSPOperationsTest, LogSumExpRowsMatchesThePlainFormRowByRow) {
    const auto plain = [](const float *row, std::size_t width) {
        float largest = row[0];
        for (std::size_t c = 1; c < width; ++c)
            largest = largest < row[c] ? row[c] : largest;
        if (std::isinf(largest))
            return largest;
        double sum = 0;
        for (std::size_t c = 0; c < width; ++c)
            sum += std::exp(row[c] - largest);
        return largest + std::log(static_cast<float>(sum));
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t width : {1u, 3u, 7u, 16u, 17u}) {
        std::vector<float> values;
        uint32_t state = 7;
        for (std::size_t i = 0; i < 300 * width; ++i) {
            state = state * 1664525u + 1013904223u;
            values.push_back(static_cast<float>(state >> 8) / 65536.0f - 128.0f);
        }
        values[2 * width] = -kVdspInfinity; // one -inf among ordinary scores
        std::fill_n(values.begin() + 3 * static_cast<std::ptrdiff_t>(width), width, -kVdspInfinity);
        values[4 * width] = kVdspInfinity;
        values[5 * width + width / 2] = nan;
        std::fill_n(values.begin() + 6 * static_cast<std::ptrdiff_t>(width), width, 3.25f);
        std::vector<float> out(300);
        VDSPOperations::logSumExpRows(values.data(), 300, width, out.data());
        for (std::size_t r = 0; r < 300; ++r) {
            const float expected = plain(values.data() + r * width, width);
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(out[r])) << "width " << width << " row " << r;
            else
                EXPECT_EQ(out[r], expected) << "width " << width << " row " << r;
        }
    }
    float none = 0;
    VDSPOperations::logSumExpRows(nullptr, 1, 0, &none);
    EXPECT_EQ(none, -kVdspInfinity);
}

} // namespace
