#include "DuzezorEduzu/TTS/SSML/SayAsInterpreter.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/rbnf.h>

namespace DuzezorEduzu {
namespace {

struct SayAsRow {
    const char *kind;
    std::string content;
    std::string expected;
    std::optional<std::string> format = std::nullopt;
};

TEST(SayAsInterpreterTest, EveryReadingAndItsFallBack) {
    const SayAsRow rows[] = {
        {"characters", "ABC", "A B C"},
        {"characters", "A B", "A   B"},
        {"characters", "", ""},
        {"spell-out", "e\u0301x", "e\u0301 x"},
        {"cardinal", "1,234", "one thousand two hundred thirty-four"},
        {"cardinal", "-5", "minus five"},
        {"cardinal", "105", "one hundred five"},
        {"cardinal", "21", "twenty-one"},
        {"cardinal", "3.5", "thirty-five"},
        {"cardinal", "12-34", "12-34"},
        {"cardinal", "abc", "abc"},
        {"cardinal", "12345678901234567890", "12345678901234567890"},
        {" Cardinal ", "12", "twelve"},
        {"NUMBER", " 7 ", "seven"},
        {"ordinal", "21st", "twenty-first"},
        {"ordinal", "3", "third"},
        {"ordinal", "20", "twentieth"},
        {"ordinal", "100", "one hundredth"},
        {"ordinal", "111", "one hundred eleventh"},
        {"ordinal", "112", "one hundred twelfth"},
        {"ordinal", "0", "zeroth"},
        {"ordinal", "44", "forty-fourth"},
        {"ordinal", "x", "x"},
        {"year", "1999", "nineteen ninety-nine"},
        {"year", "1905", "nineteen oh five"},
        {"year", "2000", "two thousand"},
        {"year", "2005", "two thousand five"},
        {"year", "2010", "twenty ten"},
        {"year", "1900", "nineteen hundred"},
        {"year", "1000", "ten hundred"},
        {"year", "999", "nine hundred ninety-nine"},
        {"year", "  soon  ", "  soon  "},
        {"digits", "007", "zero zero seven"},
        {"digits", "a1-2", "one two"},
        {"digits", "none", ""},
        {"telephone", "555-0199", "five five five zero one nine nine"},
        {"date", "12/25/2024", "December twenty-fifth twenty twenty-four"},
        {"date", "25.12.2024", "twenty-fifth December twenty twenty-four", "dmy"},
        {"date", "2024-12-25", "twenty twenty-four December twenty-fifth", "ymd"},
        {"date", "2024-12-25", "twenty twenty-four December twenty-fifth", "YMD"},
        {"date", "13/25/2024", "13/25/2024"},
        {"date", "12/25", "12/25"},
        {"date", "12/25", "December twenty-fifth", "md"},
        {"date", "25/12", "twenty-fifth December", "dm"},
        {"date", "1984", "nineteen eighty-four", "y"},
        {"date", "7", "July", "m"},
        {"date", "13", "13", "m"},
        {"date", "2", "second", "d"},
        {"date", "12/25/2024", "December twenty-fifth twenty twenty-four", "dd/mm/yyyy"},
        {"date", "soon", "soon"},
        {"time", "3:30", "three thirty"},
        {"time", "10:05", "ten oh five"},
        {"time", "12:00", "twelve o'clock"},
        {"time", "14:45:10", "fourteen forty-five"},
        {"time", "7:", "7:"},
        {"time", "noon", "noon"},
        {"time", "5'30\"", "five minutes thirty seconds"},
        {"time", "1'", "one minute"},
        {"time", "1\"", "one second"},
        {"time", "0'", "0'"},
        // The first run of digits that the mark follows, whatever runs stand before it.
        {"time", "12 5'30\" 7'", "five minutes thirty seconds"},
        {"time", "2024-5'", "five minutes"},
        {"time", "\u0663'4\"", "four seconds"},
        {"fraction", "1/2", "one half"},
        {"fraction", "3/4", "three quarters"},
        {"fraction", "1/4", "one quarter"},
        {"fraction", "2/3", "two thirds"},
        {"fraction", "5/8", "five eighths"},
        {"fraction", "1/3", "one third"},
        {"fraction", "1 1/2", "one and one half"},
        {"fraction", "1+1/2", "one and one half"},
        {"fraction", "1/0", "1/0"},
        {"fraction", "1/2/3", "1/2/3"},
        {"fraction", "a/b", "a/b"},
        {"fraction", "-1/2", "minus one half"},
        {"whisper", " as is ", " as is "},
    };
    for (const SayAsRow &row : rows)
        EXPECT_EQ(SayAsInterpreter::interpret(row.content, row.kind, row.format), row.expected)
            << row.kind << " '" << row.content << "' " << row.format.value_or("-");
}

TEST(SayAsInterpreterTest, OrdinalSuffixesFollowTheMagnitudeOfTheNumber) {
    EXPECT_EQ(SayAsInterpreter::addOrdinalSuffix("ninety", 90), "ninetieth");
    EXPECT_EQ(SayAsInterpreter::addOrdinalSuffix("one hundred thirteen", 113), "one hundred thirteenth");
    EXPECT_EQ(SayAsInterpreter::addOrdinalSuffix("seven", 7), "seventh");
    EXPECT_EQ(SayAsInterpreter::ordinalWord(-21), "minus twenty-first");
    EXPECT_EQ(SayAsInterpreter::ordinalWord(-11), "minus eleventh");
    EXPECT_EQ(SayAsInterpreter::ordinalWord(1000000), "one millionth");
}

// The number words are written without ICU's rule engine below a quintillion: they must be its words
// to the byte, for every small number, around every power of ten, at the ends of the 64-bit range and
// for numbers of every length.
TEST(SayAsInterpreterTest, CardinalWordsAreTheSpellOutRulesWords) {
    UErrorCode status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat rules(icu::URBNF_SPELLOUT, icu::Locale("en_US_POSIX"), status);
    ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    auto rulesWords = [&](int64_t n) {
        icu::UnicodeString words;
        rules.format(n, words);
        std::string utf8;
        return words.toUTF8String(utf8);
    };
    std::vector<int64_t> values;
    for (int64_t n = -1100; n <= 21000; ++n)
        values.push_back(n);
    for (int64_t power = 100; power > 0;
         power = power <= std::numeric_limits<int64_t>::max() / 10 ? power * 10 : 0)
        for (int64_t near : {power - 1, power, power + 1, power + power / 2 + 7})
            values.insert(values.end(), {near, -near});
    values.insert(values.end(), {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::min() + 1});
    std::mt19937_64 rng(0x5A7A5);
    for (int i = 0; i < 4000; ++i) {
        uint64_t bound = 1; // up to 10^19, past the largest int64_t
        for (int digits = 1 + static_cast<int>(rng() % 19); digits > 0; --digits)
            bound *= 10;
        const auto magnitude = static_cast<int64_t>(
            rng() % std::min<uint64_t>(bound, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
        values.push_back(i % 3 == 0 ? -magnitude : magnitude);
    }
    for (int64_t n : values)
        ASSERT_EQ(SayAsInterpreter::cardinalWords(n), rulesWords(n)) << n;
}

} // namespace
} // namespace DuzezorEduzu
