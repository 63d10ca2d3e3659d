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

} // namespace
