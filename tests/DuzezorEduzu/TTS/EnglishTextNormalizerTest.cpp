#include "DuzezorEduzu/TTS/Shared/EnglishTextNormalizer.h"
#include "DuzezorEduzu/TTS/Shared/EnglishInitialisms.h"
#include "DuzezorEduzu/TTS/Shared/NemoTextNormalizer.h"
#include "tests/support/RecordedOutputs.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace ETN = EnglishTextNormalizer;

TEST(EnglishTextNormalizerTest, RomanNumeralRule) {
    const std::pair<std::string, std::string> cases[] = {
        {"See (iv) below", "See (four) below"},
        {"(I)", "(I)"},
        {"(v)", "(v)"},
        {"(x)", "(x)"},
        {"(xx)", "(xx)"},
        {"(i) first", "(one) first"},
        {"(i) red (ii) blue", "(one) red (two) blue"},
        {"(I) red (II) blue", "(one) red (two) blue"},
        {"I. Intro\nII. Methods", "one. Intro\ntwo. Methods"},
        {"I. Intro", "I. Intro"},
        {"II. Methods", "II. Methods"},
        {"  iii) third", "  three) third"},
        {"items: ii. and; iv) done", "items: two. and; four) done"},
        {"(vx)", "(vx)"},
        {"(iiii)", "(iiii)"},
        {"(Iv)", "(Iv)"},
        {"(vx) and (iiii)", "(vx) and (iiii)"},
        {"Chapter IV. Text", "Chapter IV. Text"},
        {"a(iv) b", "a(iv) b"},
        {"(xxxix) and (xl)", "(thirty nine) and (xl)"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(ETN::spellRomanEnumerators(input), expected) << input;
}

TEST(EnglishTextNormalizerTest, FallbackPasses) {
    const std::pair<std::string, std::string> cases[] = {
        {"at 3:30 pm", "at three thirty p m"},
        {"10:05 a.m.", "ten oh five a m"},
        {"12:00 PM", "twelve o'clock p m"},
        {"9:15AM sharp", "nine fifteen a m sharp"},
        {"13:30 pm", "13:30 pm"},
        {"the 1990s", "the nineteen nineties"},
        {"the '80s", "the eighties"},
        {"1900s", "nineteen hundreds"},
        {"1985s", "1985s"},
        {"00s", "00s"},
        {"3.14", "three point one four"},
        {"3.14.15", "3.14.15"},
        {"1,000", "1,000"},
        {"A4", "A4"},
        {"21st", "twenty first"},
        {"112th", "one hundred twelfth"},
        {"3th", "3th"},
        {"21ST", "21ST"},
        {"007", "zero zero seven"},
        {"0", "zero"},
        {"1999", "nineteen ninety nine"},
        {"2005", "two thousand five"},
        {"1000", "ten hundred"},
        {"2100", "two thousand one hundred"},
        {"12345678901234567890", "12345678901234567890"},
        {"01234567890123456789",
         "zero one two three four five six seven eight nine zero one two three four five six "
         "seven eight nine"},
        {"I have 2 cats and 15 dogs.", "I have two cats and fifteen dogs."},
        {"no numbers here", "no numbers here"},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(ETN::spellNumericForms(input), expected) << input;
}

// Generated sentences with times, decades, decimals, ordinals, leading zeros, years, numbers of every
// size up to past 64 bits, negative and grouped numbers, and digits glued to letters or punctuation,
// against the output recorded before the passes and the number words were rewritten for speed.
TEST(EnglishTextNormalizerTest, RecordedNumericFormsComeBackByteForByte) {
    const auto rows = test_support::readRecordedRows("tests/DuzezorEduzu/TTS/tables/numeric_recorded.tsv");
    ASSERT_GE(rows.size(), 200u) << "the table is read through HARKENER_SOURCE_DIR";
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(ETN::spellNumericForms(row[0]), row[1]) << row[0];
    }
}

TEST(EnglishTextNormalizerTest, GrammarAnswerIsUsedUnlessItIsNothingOrTheInput) {
    const std::string text = "Meet me at 3:30 pm (iv)";
    const std::string spelled = "Meet me at 3:30 pm (four)";
    std::string seen;
    EXPECT_EQ(ETN::normalizeForFrontend(text,
                                        [&](const std::string &t) -> std::optional<std::string> {
                                            seen = t;
                                            return "grammar words";
                                        }),
              "grammar words");
    EXPECT_EQ(seen, spelled);
    const std::string fallback = "Meet me at three thirty p m (four)";
    EXPECT_EQ(ETN::normalizeForFrontend(text, [](const std::string &) { return std::nullopt; }), fallback);
    EXPECT_EQ(
        ETN::normalizeForFrontend(text, [](const std::string &t) { return std::optional<std::string>(t); }),
        fallback);
    // Canonically equivalent counts as unchanged.
    EXPECT_EQ(ETN::normalizeForFrontend(
                  "caf\u00e9 at 5",
                  [](const std::string &) { return std::optional<std::string>("cafe\u0301 at 5"); }),
              "caf\u00e9 at five");
}

TEST(EnglishTextNormalizerTest, RealEnglishGrammarAnswerIsReturned) {
    const std::string input = "I paid 25 dollars on May 3.";
    const std::optional<std::string> grammar = ETN::englishGrammarPass(input);
    ASSERT_TRUE(grammar.has_value());
    EXPECT_NE(*grammar, input);
    EXPECT_EQ(ETN::normalizeForFrontend(input), *grammar);
    EXPECT_EQ(grammar->find("25"), std::string::npos) << *grammar;
}

// The grammar library reads C strings; a NUL in the text must not end it there.
// A unit, a fraction or a clock time only where the writing marks one: "in" after a number is a
// preposition unless written onto it, '24/7' is a phrase and '16:9' no time of day.
TEST(EnglishTextNormalizerTest, MeasuresOnlyWhereTheWritingMarksThem) {
    const std::pair<std::string, std::string> cases[] = {
        {"I have 2 in the box", "I have two in the box"}, {"30 in July", "thirty in July"},
        {"It is 2in long.", "It is two inches long."},    {"It runs 24/7.", "It runs twenty four seven."},
        {"Take -1/2 cup", "Take minus one half cup"},     {"Meet at 5:30 pm.", "Meet at five thirty PM."},
    };
    for (const auto &[text, spoken] : cases)
        EXPECT_EQ(ETN::normalizeForFrontend(text), spoken) << "'" << text << "'";
    const std::string ratio = ETN::normalizeForFrontend("The screen is 16:9.");
    EXPECT_EQ(ratio.find("oh nine"), std::string::npos) << ratio;
    EXPECT_EQ(ratio.find("sixteen nine"), std::string::npos) << ratio;
}

TEST(EnglishTextNormalizerTest, TextAfterANulIsNormalisedAndKept) {
    using namespace std::string_literals;
    using NemoTextNormalizer::Language;
    const std::string text = "I paid 25 dollars\0on May 3."s;
    const std::string expected =
        *ETN::englishGrammarPass("I paid 25 dollars") + "\0"s + *ETN::englishGrammarPass("on May 3.");
    EXPECT_EQ(NemoTextNormalizer::normalize(text, Language::english), expected);
    EXPECT_EQ(ETN::normalizeForFrontend(text), expected);
    EXPECT_EQ(NemoTextNormalizer::normalize("\0"s, Language::english), "\0"s);
    EXPECT_EQ(NemoTextNormalizer::normalize("5\0\0"s, Language::english),
              NemoTextNormalizer::normalize("5", Language::english) + "\0\0"s);
}

// A 40 KB word of stacked possessives ("cat's's's...") passes the front end whole, with the grammar and
// without it, in one pass and without nesting a call per "'s".
TEST(EnglishTextNormalizerTest, AWordOfThousandsOfPossessivesPassesWhole) {
    std::string word = "cat";
    while (word.size() < 40000)
        word += "'s";
    const std::string text = "The " + word + " toy.";
    EXPECT_EQ(ETN::normalizeForFrontend(text, [](const std::string &) { return std::nullopt; }), text);
    const std::string normalized = ETN::normalizeForFrontend(text);
    EXPECT_NE(normalized.find(word), std::string::npos) << normalized.substr(0, 80);
}

TEST(EnglishTextNormalizerTest, NeighboursOfTheNormalizer) {
    EXPECT_TRUE(EnglishInitialisms::letterNameOverrides().count("AI"));
    EXPECT_TRUE(EnglishInitialisms::letterNameOverrides().count("US"));
    EXPECT_FALSE(EnglishInitialisms::letterNameOverrides().count("ai"));
    EXPECT_FALSE(EnglishInitialisms::letterNameOverrides().count("Us"));

    using NemoTextNormalizer::Language;
    const std::pair<Language, const char *> codes[] = {{Language::english, "en"},  {Language::mandarin, "zh"},
                                                       {Language::japanese, "ja"}, {Language::french, "fr"},
                                                       {Language::spanish, "es"},  {Language::german, "de"},
                                                       {Language::hindi, "hi"}};
    for (const auto &[language, code] : codes) {
        EXPECT_EQ(NemoTextNormalizer::rawValue(language), code);
        EXPECT_EQ(NemoTextNormalizer::languageFromRawValue(code), language);
    }
    EXPECT_EQ(NemoTextNormalizer::languageFromRawValue("EN"), std::nullopt);
    EXPECT_TRUE(NemoTextNormalizer::isAvailable);
    EXPECT_EQ(NemoTextNormalizer::normalize("I paid 25 dollars", Language::english),
              *ETN::englishGrammarPass("I paid 25 dollars"));
    EXPECT_EQ(NemoTextNormalizer::normalize("₹5।", Language::hindi), "पाँच रुपये।");
    // Text with nothing to normalise comes back as the library gives it.
    EXPECT_EQ(NemoTextNormalizer::normalize("hello", Language::english), *ETN::englishGrammarPass("hello"));
}

// The front end's answers recorded before the grammar runner read ahead come back byte for byte.
TEST(EnglishTextNormalizerTest, FrontEndGivesBackEveryRecordedOutput) {
    const auto rows = test_support::readRecordedOutputs();
    ASSERT_FALSE(rows.empty()) << "tables/recorded_outputs.tsv not found through HARKENER_SOURCE_DIR";
    int compared = 0;
    for (const auto &row : rows) {
        if (!row.frontEnd)
            continue;
        ++compared;
        EXPECT_EQ(ETN::normalizeForFrontend(row.input), *row.frontEnd) << "input: '" << row.input << "'";
    }
    EXPECT_GT(compared, 0);
}

} // namespace
} // namespace DuzezorEduzu
