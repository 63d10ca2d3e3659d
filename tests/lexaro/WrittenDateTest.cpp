#include "lexaro/tn/en/Date.h"
#include "lexaro/tn/en/Year.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(WrittenDate, YearsAsSpoken) {
    struct Case {
        std::uint32_t year;
        std::string words;
    };
    const Case cases[] = {
        {0, "zero"},
        {7, "seven"},
        {100, "one hundred"},
        {105, "one oh five"},
        {999, "nine ninety nine"},
        {1000, "one thousand"},
        {1066, "ten sixty six"},
        {1900, "nineteen hundred"},
        {1905, "nineteen oh five"},
        {2000, "two thousand"},
        {2005, "two thousand five"},
        {2010, "twenty ten"},
        {2100, "twenty one hundred"},
        {2105, "twenty one oh five"},
        {12345, "one hundred twenty three forty five"},
        {4294967295u,
         "forty two million nine hundred forty nine thousand six hundred seventy two ninety five"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::verbalize_year(c.year), c.words) << c.year;
}

// Spans that look like dates but must be left to other rules.
TEST(WrittenDate, RefusesWhatIsNotADate) {
    const char *spans[] = {
        "January 32", "January 5, 20", "janu 5",     "febr. 5",      "2020-13-05", "2020-01-32", "1/2/3/4",
        "32/01/2020", "0/05/2020",     "13/13/2020", "5/6/202",      "1995s",      "00s",        "'s",
        "5Q 2020",    "Q1 2020",       "1Q 20201",   "2020 CE",      "BC",         "2000",       "1900",
        "2150",       "0995",          "the 5th of", "the nineties", "5",          "",           "12:30",
    };
    for (const char *span : spans)
        EXPECT_EQ(lexaro::tn::en::date::parse(span), std::nullopt) << "'" << span << "'";
}

// The comma of the span decides how the year joins; the word forms need a four-digit year.
TEST(WrittenDate, WordDatesKeepTheirComma) {
    using lexaro::tn::en::date::parse;
    EXPECT_EQ(parse("January 5, 2020"), "january fifth, twenty twenty");
    EXPECT_EQ(parse("January 5 2020"), "january fifth twenty twenty");
    EXPECT_EQ(parse("5 January, 2020."), "the fifth of january, twenty twenty");
    EXPECT_EQ(parse("  JAN. 5th  "), "january fifth");
}

} // namespace
