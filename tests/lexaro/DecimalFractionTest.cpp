#include "lexaro/itn/en/Decimal.h"
#include "lexaro/itn/en/Fraction.h"
#include "lexaro/nemo.h"
#include "lexaro/tn/en/Decimal.h"
#include "lexaro/tn/en/Fraction.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

struct DecimalFractionCase {
    std::string span;
    std::optional<std::string> out;
};

TEST(DecimalFraction, SpokenDecimals) {
    const DecimalFractionCase cases[] = {
        {"three point one four", "3.14"},
        {"zero point five", "0.5"},
        {"point five", ".5"},
        {"minus two point five", "-2.5"},
        {"negative two point five", "-2.5"},
        {"minus point five", "-.5"},
        {"one point oh five", "1.05"},
        // A tens word and a ones word after "point" are one two-digit group.
        {"one point twenty five", "1.25"},
        {"point twenty five six", ".256"},
        {"point twenty", ".20"},
        {"point ten", ".10"},
        {"one point five million", "1.5 million"},
        {"five million", "5 million"},
        {"two hundred thousand", "200 thousand"},
        {"Two Million", "2 Million"},
        {"four TRILLION", "4 TRILLION"},
        {"three point", std::nullopt},
        {"one point two point three", std::nullopt},
        {"one point a", std::nullopt},
        {"million", std::nullopt},
        // A count past the 64-bit range is no match rather than a wrapped number.
        {"ten sextillion million", std::nullopt},
        {"nine quintillion million", "9000000000000000000 million"},
        {"five", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::decimal::parse(c.span), c.out) << "'" << c.span << "'";
}

TEST(DecimalFraction, SpokenFractions) {
    const DecimalFractionCase cases[] = {
        {"one half", "1/2"},
        {"three quarters", "3/4"},
        {"two halves", "2/2"},
        {"two thirds", "2/3"},
        {"one third", "1/3"},
        {"One Quarter", "1/4"},
        {"twenty one hundredths", "21/100"},
        {"five hundredths", "5/100"},
        {"two third", std::nullopt},
        {"a half", std::nullopt},
        {"one halfs", std::nullopt},
        {"zero thirds", std::nullopt},
        {"one hundredth", std::nullopt},
        {"half", std::nullopt},
        {"three apples", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::fraction::parse(c.span), c.out) << "'" << c.span << "'";
}

// A whole number joined to a fraction by "and" is no numerator: 'one and three quarters' is never
// thirteen quarters. An "and" after a scale word stays inside the number.
TEST(DecimalFraction, SpokenMixedNumberIsNoNumerator) {
    const DecimalFractionCase cases[] = {
        {"one and three quarters", std::nullopt},
        {"two and two thirds", std::nullopt},
        {"twenty and three quarters", std::nullopt},
        {"five and three eighths", std::nullopt},
        {"one and a half", std::nullopt},
        {"and one half", std::nullopt},
        {"one hundred and one thirds", "101/3"},
        {"a hundred and one thirds", "101/3"},
        {"one thousand and five hundredths", "1005/100"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::fraction::parse(c.span), c.out) << "'" << c.span << "'";
}

TEST(DecimalFraction, WrittenRefusals) {
    for (const char *span : {"", "1.", "1.2.3", "+.5", "5K", "5", "1.5x", "-", "million", "1.5 K2"})
        EXPECT_EQ(lexaro::tn::en::decimal::parse(span), std::nullopt) << "'" << span << "'";
    for (const char *span : {"x 1/2", "1/2/3", "1/", "/2", "a/b", "1 1/x", "12"})
        EXPECT_EQ(lexaro::tn::en::fraction::parse(span), std::nullopt) << "'" << span << "'";
}

// A zero or signed denominator names no parts, and a mixed number carries its sign in front:
// no 'one zeroth', 'minus thirds' or 'one and minus one halves'.
TEST(DecimalFraction, WrittenDenominatorIsACountOfParts) {
    using lexaro::tn::en::fraction::parse;
    for (const char *span : {"1/0", "0/0", "5/00", "1/0th", "-5/-3", "1/-2", "1 -1/2", "1 1/0"})
        EXPECT_EQ(parse(span), std::nullopt) << "'" << span << "'";
    EXPECT_EQ(parse("-5/3"), "minus five thirds");
    EXPECT_EQ(parse("-1 1/2"), "minus one and a half");
    EXPECT_EQ(parse("0/5"), "zero fifths");
    // The English grammar road reads them no differently.
    const std::pair<const char *, const char *> oldReadings[] = {
        {"1/0", "one zeroth"}, {"-5/-3", "minus five minus thirds"}, {"1 -1/2", "one and minus one halves"}};
    for (const auto &[span, reading] : oldReadings) {
        char *spoken = nemo_tn_fst(span, "en");
        ASSERT_NE(spoken, nullptr);
        EXPECT_STRNE(spoken, reading) << "'" << span << "'";
        nemo_free_string(spoken);
    }
    char *spoken = nemo_tn_fst("2 3/4", "en");
    ASSERT_NE(spoken, nullptr);
    EXPECT_STREQ(spoken, "two and three quarters");
    nemo_free_string(spoken);
}

// Minus one part is one part: '-1/2' is minus one half, never 'minus one halves', on both roads.
TEST(DecimalFraction, MinusOneIsOnePart) {
    const DecimalFractionCase cases[] = {
        {"-1/2", "minus one half"},   {"-1/4", "minus one quarter"}, {"-1/3", "minus one third"},
        {"-1/8", "minus one eighth"}, {"-2/3", "minus two thirds"},  {"-1/1", "minus one over one"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(lexaro::tn::en::fraction::parse(c.span), c.out) << "'" << c.span << "'";
        char *spoken = nemo_tn_fst(c.span.c_str(), "en");
        ASSERT_NE(spoken, nullptr);
        EXPECT_STREQ(spoken, c.out->c_str()) << "'" << c.span << "'";
        nemo_free_string(spoken);
    }
    for (auto *normalize :
         {&nemo_tn_normalize_sentence, +[](const char *t) { return nemo_tn_fst(t, "en"); }}) {
        char *spoken = normalize("Take -1/2 cup");
        ASSERT_NE(spoken, nullptr);
        EXPECT_STREQ(spoken, "Take minus one half cup");
        nemo_free_string(spoken);
    }
}

TEST(DecimalFraction, AHalfOnlyAfterAWholeNumber) {
    using lexaro::tn::en::fraction::parse_simple;
    EXPECT_EQ(parse_simple("1/2", true), "a half");
    EXPECT_EQ(parse_simple("1/2", false), "one half");
    EXPECT_EQ(parse_simple("3/2", true), "three halves");
    EXPECT_EQ(parse_simple("1/10TH", false), "one tenth");
    EXPECT_EQ(parse_simple("2/10", false), "two tenths");
}

} // namespace
