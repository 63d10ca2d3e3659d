#include "lexaro/itn/en/Money.h"
#include "lexaro/nemo.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(SpokenMoney, SpokenToWritten) {
    struct Case {
        std::string span;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"two million won", "₩2 million"},
        {"five billion yen", "¥5 billion"},
        {"one point five million yuan", "1.5 million yuan"},
        {"three million yuan", "3 million yuan"},
        {"Five Million Dollars", "$5 Million"},
        {"ten million dollars", "$10 million"},
        {"one point five million dollars", "$1.5 million"},
        {"one point five dollars", "$1.5"},
        {"point five dollars", "$.5"},
        {"five dollars and twenty five cents", "$5.25"},
        {"one dollar and one cent", "$1.01"},
        {"five united states dollars and five cents", "$5.05"},
        {"five dollars twenty five", "$5.25"},
        {"five dollars fifty", "$5.50"},
        {"five dollars twenty cents", "$5.20"},
        {"one dollar", "$1"},
        {"five dollars", "$5"},
        {"twelve hundred dollars", "$1200"},
        {"twenty five hundred dollars", "$2500"},
        {"five fifty dollars", "$550"},
        {"one cent", "$0.01"},
        {"five cents", "$0.05"},
        {"twenty five cents", "$0.25"},
        {"one dollars", std::nullopt},
        {"a dollar", std::nullopt},
        {"five yen", std::nullopt},
        {"five won", std::nullopt},
        {"five dollars one hundred", std::nullopt},
        {"five", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::money::parse(c.span), c.written) << "'" << c.span << "'";
}

// A hundred cents are a dollar, never '$0.100'; cents beside dollars stay below a hundred.
// A spoken "point" with no digit word after it writes no amount ending in "." ('$1.').
TEST(SpokenMoney, PointWithoutDigitsIsNoAmount) {
    using lexaro::itn::en::money::parse;
    const char *spans[] = {"one point  dollars", "one point  million dollars", "one point  million yuan",
                           "one point \t million dollars"};
    for (const char *span : spans)
        EXPECT_EQ(parse(span), std::nullopt) << "'" << span << "'";
    EXPECT_EQ(parse("one point oh dollars"), "$1.0");
    EXPECT_EQ(parse("point five dollars"), "$.5");
    char *written = nemo_normalize("one point  dollars");
    ASSERT_NE(written, nullptr);
    EXPECT_STREQ(written, "one point  dollars");
    nemo_free_string(written);
}

TEST(SpokenMoney, CentsNeverOverflowTheirPlace) {
    using lexaro::itn::en::money::parse;
    EXPECT_EQ(parse("one hundred cents"), "$1.00");
    EXPECT_EQ(parse("two hundred fifty cents"), "$2.50");
    EXPECT_EQ(parse("five dollars and one hundred cents"), std::nullopt);
    EXPECT_EQ(parse("five dollars one hundred cents"), std::nullopt);
}

// A phrase the money rule refuses keeps its words as spoken in a sentence: no part of it is read
// alone as another amount ('and one' as one cent, 'hundred cents' as a dollar).
TEST(SpokenMoney, RefusedAmountsStaySpokenInSentences) {
    const struct {
        const char *sentence;
        const char *written;
    } cases[] = {
        {"it costs five dollars and one hundred cents", "it costs five dollars and one hundred cents"},
        {"it costs five dollars and one hundred cents today",
         "it costs five dollars and one hundred cents today"},
        {"it costs one dollar and two hundred cents", "it costs one dollar and two hundred cents"},
        {"it costs five dollars one hundred", "it costs five dollars one hundred"},
        {"it costs five dollars one hundred cents", "it costs five dollars one hundred cents"},
        // Amounts that can be read still are.
        {"it costs five dollars and ninety nine cents", "it costs $5.99"},
        {"it costs five dollars fifty", "it costs $5.50"},
        {"it costs one hundred cents", "it costs $1.00"},
        {"five dollars and one hundred cents or six dollars", "five dollars and one hundred cents or $6"},
    };
    for (const auto &c : cases) {
        char *written = nemo_normalize_sentence(c.sentence);
        ASSERT_NE(written, nullptr) << c.sentence;
        EXPECT_EQ(std::string(written), c.written) << c.sentence;
        nemo_free_string(written);
    }
}

// A thousand or more before the final "hundred" is read as one number, not multiplied by 100.
TEST(SpokenMoney, HundredAfterALargerScale) {
    using lexaro::itn::en::money::parse_money_number;
    EXPECT_EQ(lexaro::itn::en::money::parse("one thousand two hundred dollars"), "$1200");
    EXPECT_EQ(parse_money_number("twelve hundred"), 1200);
    EXPECT_EQ(parse_money_number("two million one hundred"), 2000100);
    EXPECT_EQ(parse_money_number("two twenty five"), 225);
}

TEST(SpokenMoney, DecimalDigits) {
    using lexaro::itn::en::money::parse_decimal_digits;
    EXPECT_EQ(parse_decimal_digits("five oh two"), "502");
    EXPECT_EQ(parse_decimal_digits(""), "");
    EXPECT_EQ(parse_decimal_digits("five twenty"), std::nullopt);
}

} // namespace
