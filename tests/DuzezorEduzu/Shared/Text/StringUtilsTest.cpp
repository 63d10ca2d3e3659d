#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/sys/HostInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <limits>

using DuzezorEduzu::StringUtils::formatDecimal;
using DuzezorEduzu::StringUtils::levenshteinDistance;

TEST(StringUtilsTest, TextDistanceCases) {
    struct Case {
        std::string a, b;
        int expected;
    };
    const std::vector<Case> cases = {
        {"flaw", "lawn", 2},
        {"", "abc", 3},
        {"abc", "", 3},
        {"", "", 0},
        {"kitten", "kitten", 0},
        {"kitten", "sitting", 3},
        {"ab", "ba", 2},                           // no transpositions
        {"caf\u00e9", "cafe\u0301", 0},            // precomposed vs combining accent
        {"caf\u00e9", "cafe", 1},                  // the accent is part of the character
        {"e\u0301\u0323", "e\u0323\u0301", 0},     // combining marks in either canonical order
        {"\U0001F44D\U0001F3FD", "\U0001F44D", 1}, // emoji with skin tone is one character
        {"\U0001F1EE\U0001F1F9x", "x", 1},         // a flag is one character
    };
    for (const auto &c : cases) {
        EXPECT_EQ(levenshteinDistance(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(levenshteinDistance(c.b, c.a), c.expected) << c.b << " / " << c.a;
    }
}

TEST(StringUtilsTest, SequenceDistance) {
    EXPECT_EQ(levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}), 1);
    EXPECT_EQ(levenshteinDistance(std::vector<int>{}, std::vector<int>{4, 5}), 2);
    EXPECT_EQ(
        levenshteinDistance(std::vector<std::string>{"the", "cat"}, std::vector<std::string>{"a", "cat"}), 1);
}

// Two long texts of accented letters (the path that compares whole characters) cost a few rows, not a
// table of their lengths' product (3,000 × 3,000 cells would be 36 MB).
TEST(StringUtilsTest, LongTextsCostRowsNotATable) {
    // The same texts with "e" for the accented letter go through the plain byte path: the same answer.
    std::string a, b, plainA, plainB;
    for (int i = 0; i < 3000; ++i) {
        a += i % 7 ? "\u00e9" : "x";
        b += i % 5 ? "\u00e9" : "y";
        plainA += i % 7 ? 'e' : 'x';
        plainB += i % 5 ? 'e' : 'y';
    }
    // Writing 5 resets the process's peak resident size to its current one.
    std::ofstream("/proc/self/clear_refs") << "5";
    const auto before = platform::sys::peakResidentMemoryBytes();
    const int distance = levenshteinDistance(a, b);
    const auto after = platform::sys::peakResidentMemoryBytes();
    EXPECT_EQ(distance, levenshteinDistance(plainA, plainB));
    ASSERT_TRUE(before && after);
    EXPECT_LT(*after - *before, 8u << 20) << "peak grew from " << *before << " to " << *after;
}

TEST(StringUtilsTest, InvalidUtf8DoesNotCrash) {
    EXPECT_EQ(levenshteinDistance(std::string("a\xff"), std::string("a\xff")), 0);
    EXPECT_EQ(levenshteinDistance(std::string("a\xff"), std::string("a")), 1);
}

TEST(StringUtilsTest, DecimalTextIsShortestRoundTripWithPointZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char *expected;
    };
    for (const auto &c : std::vector<Case>{{5.0, "5.0"},
                                           {-1.0, "-1.0"},
                                           {0.0, "0.0"},
                                           {48000.0, "48000.0"},
                                           {0.1, "0.1"},
                                           {1.0 / 3, "0.3333333333333333"},
                                           {1e300, "1e+300"},
                                           {nan, "nan"},
                                           {-nan, "nan"},
                                           {inf, "inf"},
                                           {-inf, "-inf"}})
        EXPECT_EQ(formatDecimal(c.value), c.expected) << c.expected;
    EXPECT_EQ(formatDecimal(0.1f), "0.1"); // not 0.10000000149011612
    EXPECT_EQ(formatDecimal(2.0f), "2.0");
    EXPECT_EQ(formatDecimal(std::numeric_limits<float>::quiet_NaN()), "nan");
    EXPECT_EQ(formatDecimal(-std::numeric_limits<float>::infinity()), "-inf");
}
