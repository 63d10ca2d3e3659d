#include "lexaro/tn/en/Measure.h"

#include <gtest/gtest.h>

namespace {

// Single-letter keys need a blank, keys keep their case, and a decade is not seconds.
TEST(WrittenMeasure, RefusesWhatIsNotAMeasure) {
    const char *spans[] = {"5m",        "5 KM",      "1990 s",
                           "2-inch",    "10x20 cm3", "1.5 million km",
                           "1.2.3 km",  "",          "5/xyz",
                           "km",        "five km",   "1. km",
                           "5 km/hour", "2.5-inch5", "99999999999999999999999 km"};
    for (const char *span : spans)
        EXPECT_EQ(lexaro::tn::en::measure::parse(span), std::nullopt) << "'" << span << "'";
}

// Number words end below 2x10^21: the figures at the edge.
TEST(WrittenMeasure, LargestFigures) {
    using lexaro::tn::en::measure::parse;
    EXPECT_TRUE(parse("1999999999999999999999 km").has_value());
    EXPECT_EQ(parse("2000000000000000000000 km"), std::nullopt);
    EXPECT_EQ(parse("2000000000000000000000 million km"), std::nullopt);
    EXPECT_EQ(parse("2000000000000000000000.5-inch"), std::nullopt);
}

} // namespace
