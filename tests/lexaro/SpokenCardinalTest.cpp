#include "lexaro/itn/en/Cardinal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using lexaro::i128;
using lexaro::u128;
namespace spoken = lexaro::itn::en::cardinal;

std::string showSpokenValue(const std::optional<i128> &v) {
    return v ? lexaro::toDecimal(*v) : "none";
}

std::string repeatSpokenWord(const std::string &word, int count) {
    std::string out;
    for (int k = 0; k < count; ++k)
        out += (k ? " " : "") + word;
    return out;
}

TEST(SpokenCardinal, BothReadings) {
    struct Case {
        std::string text, grammatical, aviation;
    };
    const Case cases[] = {
        {"a hundred", "100", "100"},
        {"a", "none", "none"},
        {"and", "none", "none"},
        {"", "none", "none"},
        {"oh seven", "7", "7"},
        {"zero zero one", "1", "1"},
        {"one oh one", "101", "101"},
        {"oh", "none", "none"},
        {"o", "none", "none"},
        {"zero", "0", "0"},
        {"ten", "10", "10"},
        {"nineteen hundred", "1900", "1900"},
        {"nineteen hundred oh five", "1905", "1905"},
        {"fifteen hundred one two", "1512", "1512"},
        {"twenty hundred", "2000", "2000"},
        {"nineteen zero five", "none", "1905"},
        {"nineteen oh five", "none", "none"},
        {"twenty twenty", "2020", "2020"},
        {"twenty five", "25", "25"},
        {"Twenty Five", "25", "25"},
        {"one twenty", "none", "120"},
        {"twenty one twenty", "2120", "2120"},
        {"seventeen zero five", "none", "1705"},
        {"twenty zero", "none", "200"},
        {"nineteen eighty four", "1984", "1984"},
        {"one hundred and twenty three thousand four hundred and fifty six", "123456", "123456"},
        {"one million thousand", "1001000", "1001000"},
        {"thousand", "1000", "1000"},
        {"hundred", "100", "100"},
        {"two crore fifty lakh", "25000000", "25000000"},
        {"five sextillion", "5000000000000000000000", "5000000000000000000000"},
        {"twenty-one", "none", "none"},
        {"five apples", "none", "none"},
        {"fifteen hundred fifteen hundred one two", "3012", "3012"},
        // The inner digit run is past the range, and the words are no number in spoken order.
        {"fifteen hundred nineteen hundred " + repeatSpokenWord("nine", 40), "none", "none"},
        {"fifteen hundred twenty hundred oh", "none", "none"},
        {repeatSpokenWord("nine", 38), std::string(38, '9'), std::string(38, '9')},
        {repeatSpokenWord("nine", 39), "none", "none"},
        {repeatSpokenWord("nine", 40), "none", "none"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(showSpokenValue(spoken::words_to_number(c.text)), c.grammatical) << "'" << c.text << "'";
        EXPECT_EQ(showSpokenValue(spoken::words_to_number_aviation(c.text)), c.aviation)
            << "'" << c.text << "' (aviation)";
    }
}

// A reading past the signed 128-bit range is no number, as a digit run past it is: wrapped, 'hundred'
// said twenty-one times came out negative, and "minus" before it wrote '--'.
TEST(SpokenCardinal, ReadingsPastThe128BitRangeAreNone) {
    const std::string hundreds19 = repeatSpokenWord("hundred", 19); // 10^38, below 2^127
    struct Case {
        std::string text, value;
    };
    // Repeated scales are out of spoken order too, so these are none before any range is reached.
    const Case cases[] = {
        {hundreds19, "none"},
        {hundreds19 + " seventy", "none"},
        {repeatSpokenWord("hundred", 20), "none"},
        {repeatSpokenWord("hundred", 21), "none"},
        {"nine " + repeatSpokenWord("hundred", 20), "none"},
        {"one " + hundreds19 + " sextillion", "none"},
        {hundreds19 + " " + hundreds19, "none"},
        {"fifteen hundred " + repeatSpokenWord("hundred", 20), "none"},
        {"fifteen hundred one " + hundreds19, "none"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(showSpokenValue(spoken::words_to_number(c.text)), c.value) << "'" << c.text << "'";
        EXPECT_EQ(showSpokenValue(spoken::words_to_number_aviation(c.text)), c.value)
            << "'" << c.text << "' (aviation)";
    }
    EXPECT_EQ(spoken::parse_with_reading("minus " + repeatSpokenWord("hundred", 21), spoken::words_to_number),
              std::nullopt);
}

TEST(SpokenCardinal, LongHundredsChainsDoNotExhaustTheStack) {
    std::string text;
    for (int k = 0; k < 100'000; ++k)
        text += "fifteen hundred ";
    EXPECT_EQ(showSpokenValue(spoken::words_to_number(text)), "150000000");
}

TEST(SpokenCardinal, CardinalRule) {
    struct Case {
        std::string span;
        std::optional<std::string> written;
    };
    const Case cases[] = {
        {"zero", "zero"},
        {"Zero", "Zero"},
        {"Twelve", "Twelve"},
        {"TWELVE", "TWELVE"},
        {"twelve", "12"},
        {"  twenty five ", "25"},
        {"minus five", "-5"},
        {"minus forty two", "-42"},
        {"negative one hundred", "-100"},
        {"Minus Five", "-5"},
        {"minus", std::nullopt},
        {"minusfive", std::nullopt},
        {"one thousand two hundred", "1200"},
        {"hello", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(spoken::parse_with_reading(c.span, spoken::words_to_number), c.written)
            << "'" << c.span << "'";
    EXPECT_EQ(spoken::parse_with_reading("twenty twenty", spoken::words_to_number_aviation), "2020");
}

TEST(SpokenCardinal, DigitWords) {
    EXPECT_EQ(spoken::single_digit_char("o"), '0');
    EXPECT_EQ(spoken::single_digit_char("oh"), '0');
    EXPECT_EQ(spoken::single_digit_char("zero"), '0');
    EXPECT_EQ(spoken::single_digit_char("one"), '1');
    EXPECT_EQ(spoken::single_digit_char("nine"), '9');
    EXPECT_EQ(spoken::single_digit_char("ten"), std::nullopt);
    EXPECT_EQ(spoken::single_digit_char("7"), std::nullopt);
    EXPECT_EQ(spoken::single_digit_char("One"), std::nullopt);
}

} // namespace
