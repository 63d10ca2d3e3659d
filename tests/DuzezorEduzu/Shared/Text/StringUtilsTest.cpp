#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(StringUtilsTest, InvalidUtf8DoesNotCrash) {
    EXPECT_EQ(levenshteinDistance(std::string("a\xff"), std::string("a\xff")), 0);
    EXPECT_EQ(levenshteinDistance(std::string("a\xff"), std::string("a")), 1);
}
