#include "lexaro/tn/en/Math.h"
#include "lexaro/tn/en/Range.h"
#include "lexaro/tn/en/Roman.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct RomanCase {
    std::string span;
    std::optional<std::string> spoken;
};

TEST(RomanNumeral, CardinalWordsAndCapitalisedNames) {
    const RomanCase cases[] = {
        {"Chapter IV", "Chapter four"}, {"Chapter iv", "Chapter four"},    {"SECTION ix", "SECTION nine"},
        {"Part I", "Part one"},         {"Louis XIV", "Louis fourteenth"}, {"War II", "War second"},
        {"Henry VIII", "Henry eighth"}, {"King IIII", "King fourth"},      {"Class IC", "Class ninety nine"},
        {"Louis V", std::nullopt},      {"LOUIS XIV", std::nullopt},       {"louis XIV", std::nullopt},
        {"Chapter", std::nullopt},      {"Chapter ", std::nullopt},        {"Chapter 4", std::nullopt},
        {"Chapter IVa", std::nullopt},  {"Chapter IIIIIIV", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::roman::parse(c.span), c.spoken) << "'" << c.span << "'";
}

TEST(MathExpression, OperatorsNumbersAndLetters) {
    const RomanCase cases[] = {
        {"2+2=4", "two plus two equals four"},
        {"2 + two = 4", "two plus two equals four"},
        {"x = 5", "x equals five"},
        {"a*b=c", "a times b equals c"},
        {"10/2=5", "ten divided by two equals five"},
        {"-3=x", "minus three equals x"},
        {"2+2", std::nullopt},
        {"3.5+1=4.5", std::nullopt},
        {"x2=4", std::nullopt},
        {"2^3=8", std::nullopt},
        {"99999999999999999999=x", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::math::parse(c.span), c.spoken) << "'" << c.span << "'";
}

// Money and measure sides are refused until those rules answer; the later dash cases take over.
TEST(WrittenRange, PlusTimesAndDashCases) {
    const RomanCase cases[] = {
        {"2+3", "two plus three"},
        {"2+x", std::nullopt},
        {"3x4", "three x four"},
        {"10x", std::nullopt},
        {"5:00-6:30", "five o'clock to six thirty"},
        {"1980s-1990s", "nineteen eighties to nineteen nineties"},
        {"'80s-'90s", "eighties to nineties"},
        {"1990-1995", "nineteen ninety to nineteen ninety five"},
        {"2010-15", "twenty ten to fifteen"},
        {"1-5", "one - five"},
        {"$5-10", std::nullopt},
        {"5-", std::nullopt},
        {"-5", std::nullopt},
        {"mid-1990s", "mid nineteen nineties"},
        {"mid-nowhere", std::nullopt},
        {"Mid-1990s", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::range::parse(c.span), c.spoken) << "'" << c.span << "'";
}

} // namespace
