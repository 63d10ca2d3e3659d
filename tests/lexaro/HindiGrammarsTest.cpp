// The Hindi grammars: the table of anchors (alone and inside a sentence), no ASCII or Devanagari digit
// left in generated sentences or across the cardinal range, the danda kept by the post grammar, and
// one verbalize run per token.
#include "lexaro/fst/Driver.h"
#include "tests/support/GrammarTable.h"
#include "tests/support/SeededSentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::tnFst;

std::string hindiFst(const std::string &text) {
    return tnFst(text, "hi");
}

// ASCII digits, or the Devanagari ones (E0 A5 A6 to E0 A5 AF).
bool holdsHindiDigit(const std::string &text) {
    if (text.find_first_of("0123456789") != std::string::npos)
        return true;
    for (std::size_t at = text.find("\xE0\xA5"); at != std::string::npos; at = text.find("\xE0\xA5", at + 1))
        if (at + 2 < text.size() && static_cast<unsigned char>(text[at + 2]) >= 0xA6 &&
            static_cast<unsigned char>(text[at + 2]) <= 0xAF)
            return true;
    return false;
}

std::string devanagariDigits(const std::string &ascii) {
    std::string out;
    for (char c : ascii) {
        if (c >= '0' && c <= '9')
            out += std::string{'\xE0', '\xA5', static_cast<char>(0xA6 + (c - '0'))};
        else
            out.push_back(c);
    }
    return out;
}

// '1234567' as '12,34,567' (Indian) or '1,234,567' (Western).
std::string grouped(const std::string &digits, bool indian) {
    std::string out;
    const int length = static_cast<int>(digits.size());
    for (int i = 0; i < length; ++i) {
        const int left = length - i;
        const bool boundary = indian ? (left == 3 || (left > 3 && (left - 3) % 2 == 0)) : (left % 3 == 0);
        if (i > 0 && boundary)
            out.push_back(',');
        out.push_back(digits[static_cast<std::size_t>(i)]);
    }
    return out;
}

TEST(HindiGrammars, ReadEveryTableRowAloneAndInASentence) {
    const auto rows = test_support::grammarTableRows("hi");
    if (rows.empty())
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    const std::string before = "आज ", after = " है।";
    for (const auto &row : rows) {
        EXPECT_EQ(hindiFst(row.input), row.expected) << row.kind << ": " << row.input;
        if (row.kind == "sentence")
            continue;
        EXPECT_EQ(hindiFst(before + row.input + after), before + row.expected + after)
            << row.kind << " in a sentence: " << row.input;
    }
}

TEST(HindiGrammars, AcceptTheFirstRenderingOfEveryToken) {
    const auto rows = test_support::grammarTableRows("hi");
    if (rows.empty())
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    for (const auto &row : rows) {
        const auto start = lexaro::fst::driver::verbalize_counts();
        hindiFst(row.input);
        const auto end = lexaro::fst::driver::verbalize_counts();
        EXPECT_GT(end.tokens, start.tokens) << row.input;
        EXPECT_EQ(end.runs - start.runs, end.tokens - start.tokens) << row.kind << ": " << row.input;
    }
}

TEST(HindiGrammars, KeepTheDandaNextToTheWordBeforeIt) {
    const std::pair<const char *, const char *> cases[] = {
        {"₹5।", "पाँच रुपये।"},                  // the joiner's blank before the danda goes
        {"वह आया।", "वह आया।"},               // glued to a word, it stays there
        {"वह आया।वह गया।", "वह आया।वह गया।"}, // and is not taken for a break
        {"जय हो॥ 5 फल॥", "जय हो॥ पाँच फल॥"},   // the double danda likewise
        {"कुल 5 ।", "कुल पाँच।"},
        {"।", "।"},
        {"5।।", "पाँच।।"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(hindiFst(input), expected) << input;
}

TEST(HindiGrammars, LeaveNoDigitInGeneratedSentences) {
    namespace pieces = test_support::pieces;
    using test_support::PieceDraw;
    test_support::SentenceRecipe recipe;
    recipe.words = {"मैंने", "आम", "और", "केले", "खरीदे", "दिन", "कीमत", "बजे", "वज़न"};
    recipe.pieces = {
        pieces::number(14),
        [](PieceDraw &generator) {
            return grouped(generator.number(4 + static_cast<int>(generator() % 9)), generator() % 2 == 0);
        },
        pieces::amount({"km", "kg", "%", "°C", "km/h", "h", "किमी"}),
        pieces::prefixedNumber({"₹", "$", "Rs. "}, 6),
        pieces::date("/"),
        pieces::clockTime(),
        [](PieceDraw &generator) {
            return generator.number(1 + static_cast<int>(generator() % 3)) + "." + generator.number(2) + "।";
        },
        [](PieceDraw &generator) {
            return generator.number(2) + (generator() % 2 ? "वाँ" : "वीं") + " x" + generator.number(2) + "-" +
                   generator.number(3);
        },
    };
    recipe.respell = [](std::string part, PieceDraw &generator) {
        if (generator() % 3 == 0)
            part = devanagariDigits(part);
        return part;
    };
    for (const std::string &text : test_support::seededSentences(recipe, 150)) {
        const std::string spoken = hindiFst(text);
        EXPECT_FALSE(holdsHindiDigit(spoken)) << text << " -> " << spoken;
        EXPECT_FALSE(spoken.empty()) << text;
    }
}

TEST(HindiGrammars, ReadEveryCardinalAlikeInEachDigitsAndGrouping) {
    std::vector<long long> numbers;
    for (long long n = 0; n <= 1200; ++n)
        numbers.push_back(n);
    for (long long n = 1201; n <= 100000000000LL; n = n * 7 + 12345)
        numbers.push_back(n);
    numbers.push_back(99999999999LL);
    for (long long n : numbers) {
        const std::string digits = std::to_string(n);
        const std::string spoken = hindiFst(digits);
        ASSERT_FALSE(spoken.empty()) << n;
        ASSERT_FALSE(holdsHindiDigit(spoken)) << n << " -> " << spoken;
        if (n < 100000000000LL) {
            ASSERT_EQ(spoken.find("शून्य"), n == 0 ? 0 : std::string::npos) << n << " -> " << spoken;
        }
        ASSERT_EQ(hindiFst(devanagariDigits(digits)), spoken) << n;
        if (digits.size() > 3) {
            ASSERT_EQ(hindiFst(grouped(digits, true)), spoken) << grouped(digits, true);
            ASSERT_EQ(hindiFst(grouped(digits, false)), spoken) << grouped(digits, false);
        }
    }
}

} // namespace
