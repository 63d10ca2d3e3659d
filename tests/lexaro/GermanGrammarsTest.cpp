// The German grammars: the table of anchors (alone and inside a sentence), the ordinal's ending by
// its context, no digit left in generated sentences or across the cardinal range, and one verbalize
// run per token.
#include "lexaro/fst/Driver.h"
#include "tests/support/GrammarTable.h"
#include "tests/support/SeededSentences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using test_support::grammarTableRows;
using test_support::tnFst;

bool germanHoldsDigit(const std::string &text) {
    return text.find_first_of("0123456789") != std::string::npos;
}

TEST(GermanGrammars, ReadEveryTableRowAloneAndInASentence) {
    const auto rows = grammarTableRows("de");
    if (rows.empty())
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    const std::string before = "Es heißt ", after = " heute.";
    for (const auto &row : rows) {
        EXPECT_EQ(tnFst(row.input, "de"), row.expected) << row.kind << ": " << row.input;
        if (row.kind == "sentence")
            continue;
        EXPECT_EQ(tnFst(before + row.input + after, "de"), before + row.expected + after)
            << row.kind << " in a sentence: " << row.input;
    }
}

TEST(GermanGrammars, AcceptTheFirstRenderingOfEveryToken) {
    const auto rows = grammarTableRows("de");
    if (rows.empty())
        GTEST_SKIP() << "HARKENER_SOURCE_DIR is not set";
    for (const auto &row : rows) {
        const auto start = lexaro::fst::driver::verbalize_counts();
        tnFst(row.input, "de");
        const auto end = lexaro::fst::driver::verbalize_counts();
        EXPECT_GT(end.tokens, start.tokens) << row.input;
        EXPECT_EQ(end.runs - start.runs, end.tokens - start.tokens) << row.kind << ": " << row.input;
    }
}

// A number with a full stop is an ordinal only before a capitalised word or a month; the word
// before it picks the ending, and without one it is read only where a text or a clause opens.
TEST(GermanGrammars, ReadANumberWithAFullStopByItsContext) {
    struct Case {
        const char *written, *spoken;
    };
    const Case cases[] = {
        {"Er wurde der 3. Sieger.", "Er wurde der dritte Sieger."},
        {"Sie ist die 3. Tochter.", "Sie ist die dritte Tochter."},
        {"Es ist das 3. Kind.", "Es ist das dritte Kind."},
        {"Er nahm den 3. Zug.", "Er nahm den dritten Zug."},
        {"Mit dem 3. Zug.", "Mit dem dritten Zug."},
        {"Ende des 3. Aktes.", "Ende des dritten Aktes."},
        {"Wir sehen uns am 3. Tag.", "Wir sehen uns am dritten Tag."},
        {"Ab vom 3. Lauf.", "Ab vom dritten Lauf."},
        {"Alles Gute zum 3. Geburtstag!", "Alles Gute zum dritten Geburtstag!"},
        {"Wir wohnen im 3. Stock.", "Wir wohnen im dritten Stock."},
        {"Es klappte beim 3. Versuch.", "Es klappte beim dritten Versuch."},
        {"Bitte zur 3. Kasse.", "Bitte zur dritten Kasse."},
        {"Der 3. Platz geht an Anna.", "Der dritte Platz geht an Anna."},
        {"Am 3. Tag regnete es.", "Am dritten Tag regnete es."},
        // A month makes a date, with or without a word before it.
        {"Er kommt am 3. Mai.", "Er kommt am dritten Mai."},
        {"Heute ist der 7. Juli.", "Heute ist der siebte Juli."},
        {"Berlin, 8. März 2021", "Berlin, achter März zweitausendeinundzwanzig"},
        // A capitalised noun with nothing before the number.
        {"1. Klasse", "erste Klasse"},
        {"Ergebnis: 2. Platz.", "Ergebnis: zweite Platz."},
        // The end of a sentence, or a word that opens the next one, leaves a number.
        {"Ich habe 3.", "Ich habe drei."},
        {"Es waren 2020. Dann kam mehr.", "Es waren zweitausendzwanzig. Dann kam mehr."},
        {"Das war am 3.", "Das war am drei."},
        {"Der 3. kam spät.", "Der drei. kam spät."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tnFst(c.written, "de"), c.spoken) << c.written;
}

TEST(GermanGrammars, LeaveNoDigitInGeneratedSentences) {
    namespace pieces = test_support::pieces;
    using test_support::PieceDraw;
    test_support::SentenceRecipe recipe;
    recipe.words = {"Ich",    "habe", "Katzen", "und", "der", "am",    "Tag",
                    "kostet", "um",   "wiegt",  "im",  "Mai", "Platz", "zum"};
    recipe.pieces = {
        pieces::number(18),
        pieces::amount({"km", "kg", "%", "€", "°C", "km/h", "h", "t", "Euro", "£", "$", "EUR"}),
        pieces::prefixedNumber({"£", "$", "EUR"}, 3),
        pieces::date("."),
        [](PieceDraw &generator) {
            return std::to_string(generator() % 24) + ":" + std::to_string(10 + generator() % 50) +
                   (generator() % 2 ? " Uhr" : "");
        },
        pieces::decimalComma(),
        [](PieceDraw &generator) { return generator.number(1 + static_cast<int>(generator() % 3)) + "."; },
        [](PieceDraw &generator) {
            return "0" + generator.number(2) + (generator() % 2 ? " " : "/") + generator.number(5);
        },
        [](PieceDraw &generator) {
            return generator.number(1 + static_cast<int>(generator() % 7)) + "." + generator.number(3);
        },
    };
    for (const std::string &text : test_support::seededSentences(recipe, 300)) {
        const std::string spoken = tnFst(text, "de");
        EXPECT_FALSE(germanHoldsDigit(spoken)) << text << " -> " << spoken;
        EXPECT_FALSE(spoken.empty()) << text;
    }
}

// Below a million a number is one lower-case word; above it the scale nouns stand apart.
TEST(GermanGrammars, ReadEveryCardinalPatternAsOneWordBelowAMillion) {
    std::vector<long> numbers;
    for (long n = 0; n <= 1200; ++n)
        numbers.push_back(n);
    for (long n = 1201; n < 1000000; n += 991)
        numbers.push_back(n);
    for (long n : numbers) {
        const std::string spoken = tnFst(std::to_string(n), "de");
        ASSERT_FALSE(spoken.empty()) << n;
        ASSERT_EQ(spoken.find_first_of(" 0123456789-ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos)
            << n << " -> " << spoken;
    }
    for (long n = 1000000; n < 1000000000000000; n = n * 7 + 13) {
        const std::string spoken = tnFst(std::to_string(n), "de");
        ASSERT_FALSE(germanHoldsDigit(spoken)) << n << " -> " << spoken;
        ASSERT_NE(spoken.find_first_of("MB"), std::string::npos) << n << " -> " << spoken;
    }
}

} // namespace
