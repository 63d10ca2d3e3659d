#include "harkener-speech/Rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct RoundingCase {
    double value;
    double milliseconds;
    double fourDecimals;
};

} // namespace

TEST(RoundingTest, HalvesGoAwayFromZero) {
    const RoundingCase cases[] = {
        {0.0, 0.0, 0.0},
        {0.0005, 0.001, 0.0005},
        {-0.0005, -0.001, -0.0005},
        {0.00025, 0.0, 0.0003},
        {-0.00025, -0.0, -0.0003},
        {1.2344, 1.234, 1.2344},
        {12.34567, 12.346, 12.3457},
        {-2.5, -2.5, -2.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(harkener::roundToMilliseconds(c.value), c.milliseconds);
        EXPECT_EQ(harkener::roundToFourDecimals(c.value), c.fourDecimals);
    }
}

TEST(RoundingTest, FloatsAreWidenedBeforeRounding) {
    // 0.1f is 0.100000001490116...: widened, it still rounds to the double 0.1.
    EXPECT_EQ(harkener::roundToMilliseconds(0.1f), 0.1);
    // 0.30005f is 0.30004999041...: widened it rounds down, where single-precision arithmetic would
    // make 3000.5 of it and round up to 0.3001.
    EXPECT_EQ(harkener::roundToFourDecimals(0.30005f), 0.3);
    EXPECT_TRUE(std::isnan(harkener::roundToFourDecimals(std::numeric_limits<double>::quiet_NaN())));
}
