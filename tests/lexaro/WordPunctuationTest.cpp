#include "lexaro/itn/en/Punctuation.h"
#include "lexaro/itn/en/Word.h"
#include "lexaro/tn/en/Word.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct WordCase {
    std::string span;
    std::optional<std::string> expected;
};

TEST(SpokenPunctuation, WholeNamesOnly) {
    const WordCase cases[] = {
        {"question mark", "?"}, {"Question Mark", "?"}, {"  period ", "."}, {"question  mark", std::nullopt},
        {"bang", std::nullopt}, {"back slash", "\\"},   {"pipe", "|"},      {"double quote", "\""},
        {"ellipsis", "..."},    {"forward slash", "/"}, {"slash", "/"},     {"period.", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::punctuation::parse(c.span), c.expected) << "'" << c.span << "'";
}

TEST(SpokenWord, LettersBeforeANumberAndATrailingMark) {
    const WordCase cases[] = {
        {"b two", "b2"},          {"A B twelve", "AB12"},       {"bb two", std::nullopt},
        {"b", std::nullopt},      {"five", std::nullopt},       {".", std::nullopt},
        {"five,", "5 ,"},         {"twenty one.", "21 ."},      {"minus three?", "-3 ?"},
        {"hello!", std::nullopt}, {"five\u00A7", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::itn::en::word::parse(c.span), c.expected) << "'" << c.span << "'";
}

TEST(WrittenWord, SymbolsAndMixedTokens) {
    const WordCase cases[] = {
        {"iPhone12", "iPhone one two"},
        {"A&B", "A and B"},
        {"A+B", "A plus B"},
        {"a@b", "a at b"},
        {"#1", "hash one"},
        {"50\u00B0", "five zero degree"},
        {"x^2", "x circumflex two"},
        {"100%", "one zero zero percent"},
        {"\u00A9 2024", std::nullopt},
        {"\u20AC5", "euro five"},
        {"COVID19", std::nullopt},
        {"R2D2", std::nullopt},
        {"abc", std::nullopt},
        {"42", std::nullopt},
        {"and/or", std::nullopt},
        {"AND/OR", std::nullopt},
        {"and/or!", std::nullopt},
        {"up/down", "up slash down"},
        {"e-mail", std::nullopt},
        {"caf\u00E9", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn::en::word::parse(c.span), c.expected) << "'" << c.span << "'";
}

} // namespace
