// The Spanish and French grammars: the table of anchors (alone and inside a sentence), no digit left
// in generated sentences or across the cardinal range, and one verbalize run per token.
#include "lexaro/fst/Driver.h"
#include "tests/support/GrammarTable.h"
#include "tests/support/SeededSentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::grammarTableRows;

std::string romanceFst(const std::string &text, const char *language) {
    return test_support::tnFst(text, language);
}

bool holdsAsciiDigit(const std::string &text) {
    return text.find_first_of("0123456789") != std::string::npos;
}

class RomanceGrammars : public ::testing::TestWithParam<const char *> {};

TEST_P(RomanceGrammars, ReadEveryTableRowAloneAndInASentence) {
    const std::string language = GetParam();
    const auto rows = grammarTableRows(language);
    if (rows.empty())
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    const std::string before = language == "es" ? "Es " : "C'est ", after = " hoy.";
    for (const auto &row : rows) {
        EXPECT_EQ(romanceFst(row.input, language.c_str()), row.expected) << row.kind << ": " << row.input;
        if (row.kind == "sentence")
            continue;
        EXPECT_EQ(romanceFst(before + row.input + after, language.c_str()), before + row.expected + after)
            << row.kind << " in a sentence: " << row.input;
    }
}

TEST_P(RomanceGrammars, AcceptTheFirstRenderingOfEveryToken) {
    const std::string language = GetParam();
    const auto rows = grammarTableRows(language);
    if (rows.empty())
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    for (const auto &row : rows) {
        const auto start = lexaro::fst::driver::verbalize_counts();
        romanceFst(row.input, language.c_str());
        const auto end = lexaro::fst::driver::verbalize_counts();
        EXPECT_GT(end.tokens, start.tokens) << row.input;
        EXPECT_EQ(end.runs - start.runs, end.tokens - start.tokens) << row.kind << ": " << row.input;
    }
}

TEST_P(RomanceGrammars, LeaveNoDigitInGeneratedSentences) {
    namespace pieces = test_support::pieces;
    const std::string language = GetParam();
    test_support::SentenceRecipe recipe;
    recipe.words = language == "es" ? std::vector<std::string>{"Tengo", "gatos",  "y",     "perros", "el",
                                                               "día",   "cuesta", "a las", "pesa"}
                                    : std::vector<std::string>{"J'ai", "chats", "et", "chiens", "le",
                                                               "jour", "coûte", "à",  "pèse"};
    recipe.pieces = {
        pieces::number(18),
        pieces::amount({"km", "kg", "%", "€", "°C", "km/h", "h", "t", "£", "$", "EUR"}),
        pieces::prefixedNumber({"£", "$", "EUR"}, 3),
        pieces::date("/"),
        pieces::clockTime(),
        pieces::decimalComma(),
        [](test_support::PieceDraw &generator) {
            return "x" + generator.number(2) + "-" + generator.number(3) + ".";
        },
    };
    for (const std::string &text : test_support::seededSentences(recipe, 300)) {
        const std::string spoken = romanceFst(text, language.c_str());
        EXPECT_FALSE(holdsAsciiDigit(spoken)) << text << " -> " << spoken;
        EXPECT_FALSE(spoken.empty()) << text;
    }
}

TEST_P(RomanceGrammars, ReadEveryCardinalPatternUpToAMillion) {
    const std::string language = GetParam();
    std::vector<long> numbers;
    for (long n = 0; n <= 1200; ++n)
        numbers.push_back(n);
    for (long n = 1201; n <= 1000000; n += 991)
        numbers.push_back(n);
    numbers.push_back(1000000);
    for (long n : numbers) {
        const std::string spoken = romanceFst(std::to_string(n), language.c_str());
        ASSERT_FALSE(spoken.empty()) << n;
        ASSERT_FALSE(holdsAsciiDigit(spoken)) << n << " -> " << spoken;
        ASSERT_EQ(spoken.find('-'), std::string::npos) << n << " -> " << spoken;
    }
}

INSTANTIATE_TEST_SUITE_P(SpanishAndFrench, RomanceGrammars, ::testing::Values("es", "fr"));

} // namespace
