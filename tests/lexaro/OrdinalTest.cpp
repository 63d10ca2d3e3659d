#include "lexaro/itn/en/Ordinal.h"
#include "lexaro/tn/en/NumberWords.h"
#include "lexaro/tn/en/Ordinal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(Ordinal, SpokenToWritten) {
    struct Case {
        std::string span;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"first", "1st"},
        {"First", "1st"},
        {"second", "2nd"},
        {"third", "3rd"},
        {"eleventh", "11th"},
        {"zeroth", "0th"},
        {"hundredth", "100th"},
        {"twenty first", "21st"},
        {"twenty second", "22nd"},
        {"one hundred and first", "101st"},
        {"one hundred twelfth", "112th"},
        {"one hundred twentieth", "120th"},
        {"two thousandth", "2000th"},
        {"one hundredth", "100th"},
        {" twenty  third ", "23rd"},
        {"a hundredth", std::nullopt},
        {"twenty twelfth", std::nullopt},
        {"twenty one first", std::nullopt},
        {"the first", std::nullopt},
        {"twenty-first", std::nullopt},
        {"", std::nullopt},
        {"twenty", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::ordinal::parse(c.span), c.written) << "'" << c.span << "'";
}

TEST(Ordinal, SpokenPastThe64BitRangeIsNoMatch) {
    using lexaro::itn::en::ordinal::parse;
    using lexaro::tn::en::number_to_words;
    // The prefix alone is past the range.
    EXPECT_EQ(parse("ten quintillion first"), std::nullopt);
    // The scale multiplication overflows.
    EXPECT_EQ(parse("nine quintillion billionth"), std::nullopt);
    // The final addition overflows: 9223372036854775800 + 9.
    EXPECT_EQ(parse(number_to_words(9'223'372'036'854'775'800) + " ninth"), std::nullopt);
    EXPECT_EQ(parse(number_to_words(9'223'372'036'854'775'800) + " seventh"), "9223372036854775807th");
}

TEST(Ordinal, WrittenRefusals) {
    for (const char *span : {"1ST", "st", "th", "1", "first", "1.5th", "-1st", "99999999999999999999th"})
        EXPECT_EQ(lexaro::tn::en::ordinal::parse(span), std::nullopt) << "'" << span << "'";
}

TEST(Ordinal, CardinalWordsToOrdinalWords) {
    using namespace lexaro::tn::en;
    EXPECT_EQ(cardinal_to_ordinal("one hundred twenty one"), "one hundred twenty first");
    EXPECT_EQ(cardinal_to_ordinal("twelve"), "twelfth");
    EXPECT_EQ(cardinal_to_ordinal("zero"), "zeroth");
    EXPECT_EQ(cardinal_to_ordinal("one quadrillion"), "one quadrillionth");
    EXPECT_EQ(cardinal_to_ordinal(""), "");
    EXPECT_EQ(number_to_ordinal_words(40), "fortieth");
    EXPECT_EQ(number_to_ordinal_words(1'000'000), "one millionth");
}

} // namespace
