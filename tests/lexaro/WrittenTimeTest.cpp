#include "lexaro/tn/en/Time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Out-of-range fields, field counts other than two or three, and dotted or bare numbers without a
// day half are left to other rules.
TEST(WrittenTime, RefusesWhatIsNotATime) {
    const char *spans[] = {"24:00", "5:60", "1:2:3:4", "25 pm", "5",      "5.30",           "5:30:60",
                           ":30",   "5:",   "5:3a",    "pm",    "5.60pm", "99999999999:00", "five pm"};
    for (const char *span : spans)
        EXPECT_EQ(lexaro::tn::en::time::parse(span), std::nullopt) << "'" << span << "'";
}

// No word boundary is needed before a zone: the letters at the end are enough.
TEST(WrittenTime, ZoneNeedsNoBlank) {
    EXPECT_EQ(lexaro::tn::en::time::parse("5:30est"), "five thirty EST");
    EXPECT_EQ(lexaro::tn::en::time::parse("5:30pmgmt"), "five thirty PM GMT");
}

TEST(WrittenTime, ParseU32) {
    using lexaro::tn::en::time::parse_u32;
    EXPECT_EQ(parse_u32(" 4294967295 "), 4294967295u);
    EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
    EXPECT_EQ(parse_u32(""), std::nullopt);
    EXPECT_EQ(parse_u32("-1"), std::nullopt);
}

} // namespace
