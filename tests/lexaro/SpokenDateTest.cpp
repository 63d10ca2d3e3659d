#include "lexaro/itn/en/Date.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SpokenDate, SpokenToWritten) {
    struct Case {
        std::string span;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"first quarter of twenty twenty", "Q1 2020"},
        {"fourth quarter of nineteen ninety nine", "Q4 1999"},
        {"first quarter of", std::nullopt},
        {"five hundred b c", "500BC"},
        {"twenty twenty a d", "2020AD"},
        {"nineteen ninety a d", "1990AD"},
        {"nineteen five bc", "1905BC"},
        {"nineties", "90s"},
        {"nineteen nineties", "1990s"},
        {"twenty one twenties", "2120s"},
        {"the nineties", std::nullopt},
        {"the fifth of january", "5 january"},
        {"The Fifth of January", "5 January"},
        {"the twenty first of march twenty twenty", "21 march 2020"},
        {"the fifth of smarch", std::nullopt},
        {"the fifth of january nowhere", std::nullopt},
        {"january twenty twenty", "january 2020"},
        {"January nineteen ninety", "January 1990"},
        {"january twenty five", "january 25"},
        {"january fifth", "january 5"},
        {"January Fifth", "January 5"},
        {"january twenty first", "january 21"},
        {"january twenty first twenty twenty", "january 21 2020"},
        {"january five", "january 5"},
        {"january forty", std::nullopt},
        {"nineteen ninety", "1990"},
        {"nineteen ten", "1910"},
        {"twenty ten", "2010"},
        {"twenty nineteen", "2019"},
        {"nineteen oh five", "1905"},
        {"twenty twenty one", "2021"},
        {"nineteen ninety nine", "1999"},
        {"two thousand", "2000"},
        {"two thousand and five", "2005"},
        {"two thousand five", "2005"},
        {"one thousand", "1000"},
        {"twenty twenty", std::nullopt},
        {"nineteen five", std::nullopt},
        {"nineteen", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::date::parse(c.span), c.written) << "'" << c.span << "'";
}

// After a month, a number from one to thirty-one is the day as people dictate it, cardinal or ordinal;
// only words that can be nothing but a year are read as one.
TEST(SpokenDate, DictatedDaysAfterTheMonth) {
    struct Case {
        std::string span;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"march twenty one", "march 21"},
        {"december thirty one", "december 31"},
        {"january twenty five twenty twenty", "january 25 2020"},
        {"December thirty one nineteen ninety nine", "December 31 1999"},
        {"july twenty", "july 20"},
        {"june thirty two", std::nullopt},
        {"january twenty twenty", "january 2020"},
        {"january twenty twenty one", "january 2021"},
        {"january two thousand five", "january 2005"},
        {"january nineteen oh five", "january 1905"},
        {"january fifteen hundred", "january 1500"},
        {"january nineteen five", "january 1905"},
        {"january fifth", "january 5"},
        {"january twenty first twenty twenty", "january 21 2020"},
        {"the fifth of january", "5 january"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::date::parse(c.span), c.written) << "'" << c.span << "'";
}

// A tens word and a ones word are one number, not a century and a year.
TEST(SpokenDate, EraSplitsOnlyRealCenturies) {
    EXPECT_EQ(lexaro::itn::en::date::parse("forty four b c"), "44BC");
    EXPECT_EQ(lexaro::itn::en::date::parse("twenty five a d"), "25AD");
    EXPECT_EQ(lexaro::itn::en::date::parse("eleven oh six a d"), "1106AD");
}

// A year whose sum leaves the 64-bit range is no year; it once wrapped to a negative one.
TEST(SpokenDate, YearsPastTheIntegerRangeAreNoMatch) {
    // 2^63 - 1 and 2^63 - 1 - 2000.
    const std::string largest =
        "nine quintillion two hundred twenty three quadrillion three hundred seventy two "
        "trillion thirty six billion eight hundred fifty four million seven hundred "
        "seventy five thousand eight hundred seven";
    const std::string fitsAfterTwoThousand = "nine quintillion two hundred twenty three quadrillion three "
                                             "hundred seventy two trillion thirty six billion eight hundred "
                                             "fifty four million seven hundred seventy three thousand eight "
                                             "hundred seven";
    struct Case {
        std::string span;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"two thousand " + largest, std::nullopt},
        {"one thousand " + largest, std::nullopt},
        {"nineteen oh " + largest, std::nullopt},
        {"first quarter of two thousand " + largest, std::nullopt},
        {"the fifth of january two thousand " + largest, std::nullopt},
        {"two thousand " + fitsAfterTwoThousand, "9223372036854775807"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::date::parse(c.span), c.written) << "'" << c.span << "'";
}

} // namespace
