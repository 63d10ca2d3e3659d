#include "lexaro/Drivers.h"
#include "lexaro/CustomRules.h"
#include "lexaro/Pretokenizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::pair<std::string, std::string>> pretokenPieces(const std::string &text) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto &token : lexaro::pretokenize(text))
        out.emplace_back(std::string(token.separator), token.text);
    return out;
}

class Drivers : public ::testing::Test {
protected:
    void SetUp() override { lexaro::custom_rules::clear_rules(); }
    void TearDown() override { lexaro::custom_rules::clear_rules(); }
};

TEST_F(Drivers, Pretokenizer) {
    using P = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(pretokenPieces("hello, (world)!"),
              (P{{"", "hello"}, {"", ","}, {" ", "("}, {"", "world"}, {"", ")"}, {"", "!"}}));
    EXPECT_EQ(pretokenPieces("don't"), (P{{"", "don"}, {"", "'"}, {"", "t"}}));
    EXPECT_EQ(pretokenPieces("a\u2013b"), (P{{"", "a"}, {"", "\u2013"}, {"", "b"}}));
    EXPECT_EQ(pretokenPieces("...  ?!"), (P{{"", "."}, {"", "."}, {"", "."}, {" ", "?"}, {"", "!"}}));
    EXPECT_EQ(pretokenPieces("x\u00A0\u3000y\tz"), (P{{"", "x"}, {" ", "y"}, {" ", "z"}}));
    EXPECT_EQ(pretokenPieces("\"\u00A7ok\u00A7\""),
              (P{{"", "\""}, {"", "\u00A7"}, {"", "ok"}, {"", "\u00A7"}, {"", "\""}}));
    EXPECT_TRUE(lexaro::pretokenize(" \t ").empty());
}

TEST_F(Drivers, Joining) {
    std::string out;
    lexaro::push_detokenized(out, "", "hello");
    lexaro::push_detokenized(out, "", "!");
    lexaro::push_detokenized(out, "", "world");
    EXPECT_EQ(out, "hello! world");
    out = "(";
    lexaro::push_detokenized(out, "", "(");
    lexaro::push_detokenized(out, "", "20");
    lexaro::push_detokenized(out, "", ")");
    lexaro::push_detokenized(out, "", ".");
    EXPECT_EQ(out, "((20).");
    out = "a\u2013";
    lexaro::push_detokenized(out, "", "b");
    EXPECT_EQ(out, "a\u2013 b");
    out = "x)";
    lexaro::push_detokenized(out, "", "\u00E9");
    EXPECT_EQ(out, "x)\u00E9");
}

TEST_F(Drivers, InverseSentence) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\n ", ""},
        {"(twenty)", "(20)"},
        {"hello!world", "hello! world"},
        {"twenty   five", "25"},
        {"twenty\tfive", "25"},
        {"  so   it  goes ", "so   it  goes"},
        {"I have twenty five apples", "I have 25 apples"},
        {"zero", "zero"},
        {"the twenty first of them", "the 21st of them"},
        {"pi is three point one four", "pi is 3.14"},
        {"add three quarters cup", "add 3/4 cup"},
        {"minus forty two, said he", "-42, said he"},
        // Five number words are not one cardinal; the first four are.
        {"one two three four five", "1234 5"},
        {"one two three four", "1234"},
        {"Twelve apostles", "Twelve apostles"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::normalize_sentence_inner(c.text, 16, false, false), c.expected)
            << "'" << c.text << "'";
    EXPECT_EQ(lexaro::normalize_sentence_inner("twenty five", 0, false, false), "20 5");
    EXPECT_EQ(lexaro::normalize_sentence_inner("twenty five", 1, false, false), "20 5");
}

TEST_F(Drivers, KeepSecond) {
    EXPECT_EQ(lexaro::normalize_sentence_inner("wait a second", 16, false, true), "wait a second");
    // A lone ordinal below ten stays a word in prose, with or without the guard.
    EXPECT_EQ(lexaro::normalize_sentence_inner("wait a second", 16, false, false), "wait a second");
    EXPECT_EQ(lexaro::normalize_sentence_inner("Second", 16, false, true), "Second");
    // The guard is for a lone word: a longer span ending in 'second' still goes to the ordinal rule.
    EXPECT_EQ(lexaro::normalize_sentence_inner("the twenty second", 16, false, true), "the 22nd");
}

TEST_F(Drivers, Aviation) {
    EXPECT_EQ(lexaro::normalize_sentence_inner("climb to twenty twenty", 16, true, false), "climb to 2020");
    EXPECT_EQ(lexaro::normalize_sentence_inner("climb to twenty twenty", 16, false, false), "climb to 2020");
    // The aviation cardinal comes before the decimal rule, which would keep the scale word.
    EXPECT_EQ(lexaro::normalize_sentence_inner("five million", 16, true, false), "5000000");
    EXPECT_EQ(lexaro::normalize_sentence_inner("five million", 16, false, false), "5 million");
    // No word limit in the aviation reading.
    EXPECT_EQ(lexaro::normalize_sentence_inner("one two three four five", 16, true, false), "12345");
}

TEST_F(Drivers, CustomRulesComeFirst) {
    lexaro::custom_rules::add_rule("gee pee tee", "GPT");
    lexaro::custom_rules::add_rule("twenty five", "XXV");
    EXPECT_EQ(lexaro::normalize_sentence_inner("ask Gee Pee Tee now", 16, false, false), "ask GPT now");
    EXPECT_EQ(lexaro::normalize_sentence_inner("twenty five", 16, false, false), "XXV");
    EXPECT_EQ(lexaro::normalize_inner(" twenty five "), "XXV");
    // A rule answering its own span is not a conversion; the next shorter span is tried.
    lexaro::custom_rules::add_rule("one two", "one two");
    EXPECT_EQ(lexaro::normalize_sentence_inner("one two", 16, false, false), "1 2");
}

TEST_F(Drivers, InverseWholeSpan) {
    EXPECT_EQ(lexaro::normalize_inner("  twenty five "), "25");
    // The telephone rule comes before the cardinal in the whole-span order.
    EXPECT_EQ(lexaro::normalize_inner("one two three four five"), "123-45");
    EXPECT_EQ(lexaro::normalize_inner("zero"), "zero");
    EXPECT_EQ(lexaro::normalize_inner(" hello  world "), "hello  world");
    EXPECT_EQ(lexaro::normalize_inner(""), "");
    lexaro::custom_rules::add_rule("", "EMPTY");
    EXPECT_EQ(lexaro::normalize_inner(" "), "EMPTY");
    EXPECT_EQ(lexaro::normalize_sentence_inner(" ", 16, false, false), "");
}

TEST_F(Drivers, ForwardSentence) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"I have 3 apples.", "I have three apples."},
        {"add 1/2 cup, then 2.5 M more", "add one half cup, then two point five M more"},
        {"the 21st of 10,000 runs", "the twenty first of ten thousand runs"},
        {"call 007 now", "call zero zero seven now"},
        {"``5``", "\"five\""},
        {"it is `5`", "it is `five`"},
        {"a  b\tc", "a  b\tc"},
        {"(5)", "(five)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lexaro::tn_normalize_sentence_with_max_span(c.text, 16), c.expected)
            << "'" << c.text << "'";
}

// Any span longer than the sentence reads the whole sentence; the largest one once wrapped in the
// search and converted nothing longer than one token.
TEST_F(Drivers, SpansBeyondTheSentenceReadItWhole) {
    for (const std::size_t span : {std::size_t{16}, std::size_t{1000}, SIZE_MAX - 1, SIZE_MAX}) {
        EXPECT_EQ(lexaro::normalize_sentence_inner("25 apples and thirty six pears", span, false, false),
                  "25 apples and 36 pears")
            << span;
        EXPECT_EQ(lexaro::tn_normalize_sentence_with_max_span("five kilometers and 6 kg", span),
                  "five kilometers and six kilograms")
            << span;
    }
}

TEST_F(Drivers, ForwardWholeSpan) {
    EXPECT_EQ(lexaro::tn_normalize(" 3 1/2 "), "three and a half");
    EXPECT_EQ(lexaro::tn_normalize("``5``"), "``5``");
    EXPECT_EQ(lexaro::tn_normalize("  "), "");
    EXPECT_EQ(lexaro::tn_normalize("1.5 million"), "one point five million");
    EXPECT_EQ(lexaro::tn_parse_span(""), std::nullopt);
    EXPECT_EQ(lexaro::tn_parse_span("21st"), "twenty first");
}

} // namespace

// Times and dates now answer in the drivers, in their places of the order.
TEST_F(Drivers, TimesAndDatesInTheirPlaces) {
    EXPECT_EQ(lexaro::normalize_sentence_inner("meet me at quarter past five", 16, false, false),
              "meet me at 05:15");
    EXPECT_EQ(lexaro::normalize_sentence_inner("it starts at five thirty pm", 16, false, false),
              "it starts at 05:30 p.m.");
    // The date rule comes before the cardinal: 'nineteen ninety' is a year, not 1990 by chance.
    EXPECT_EQ(lexaro::normalize_sentence_inner("born in nineteen ninety", 16, false, false), "born in 1990");
    EXPECT_EQ(lexaro::normalize_inner("the fifth of january"), "5 january");
    // A day said as a cardinal stays whole inside a sentence.
    EXPECT_EQ(lexaro::normalize_sentence_inner("due on december thirty one please", 16, false, false),
              "due on december 31 please");
    EXPECT_EQ(lexaro::normalize_sentence_inner("see you march twenty one", 16, false, false),
              "see you march 21");
    // Money comes before the cardinal: 'five dollars' is '$5', not '5 dollars'.
    EXPECT_EQ(lexaro::normalize_sentence_inner("it costs five dollars", 16, false, false), "it costs $5");
    EXPECT_EQ(lexaro::tn_normalize("$5"), "five dollars");
    // Measures come before dates: '1995 s' is seconds, while '1990 s' is left to the decade reading.
    EXPECT_EQ(lexaro::tn_normalize("1995 s"), "one thousand nine hundred and ninety five seconds");
    EXPECT_EQ(lexaro::tn_normalize("1990 s"), "nineteen nineties");
    EXPECT_EQ(lexaro::normalize_sentence_inner("it weighs five kilograms", 16, false, false),
              "it weighs 5 kg");
    EXPECT_EQ(lexaro::tn_normalize("5:30 pm"), "five thirty PM");
    EXPECT_EQ(lexaro::tn_normalize("Chapter IV"), "Chapter four");
    EXPECT_EQ(lexaro::tn_normalize("2+2=4"), "two plus two equals four");
    EXPECT_EQ(lexaro::tn_normalize("1995"), "nineteen ninety five");
    EXPECT_EQ(lexaro::tn_normalize("2000"), "two thousand");
}

// A paragraph touching every rule family, sentence by sentence, through both sentence drivers.
TEST_F(Drivers, EveryRuleFamilyEndToEnd) {
    struct Case {
        std::string text, expected;
    };
    const Case spoken[] = {
        {"I have twenty five apples and the twenty first is rotten",
         "I have 25 apples and the 21st is rotten"},
        {"pi is three point one four and add three quarters cup", "pi is 3.14 and add 3/4 cup"},
        {"it costs five dollars and weighs five kilograms", "it costs $5 and weighs 5 kg"},
        {"born in nineteen ninety we meet at quarter past five", "born in 1990 we meet at 05:15"},
        {"ask doctor smith about the seven eleven store", "ask dr. smith about the 7-eleven store"},
        // The e-mail form takes every word before "at" as the user name, so the address opens the sentence.
        {"john dot doe at example dot com is my address", "john.doe@example.com is my address"},
        {"h t t p s colon slash slash example dot com slash docs is down",
         "https://example.com/docs is down"},
        {"is it over question mark", "is it over ?"},
    };
    for (const auto &c : spoken)
        EXPECT_EQ(lexaro::normalize_sentence_inner(c.text, 16, false, false), c.expected)
            << "'" << c.text << "'";

    const Case written[] = {
        {"I have 3 apples and the 21st is 2.5 times 1/2 of 10,000.",
         "I have three apples and the twenty first is two point five times one half of ten thousand."},
        {"It costs $5 and weighs 5 kg.", "It costs five dollars and weighs five kilograms."},
        {"Meet at 5:30 pm in Chapter IV, where 2+2=4.",
         "Meet at five thirty PM in Chapter four, where two plus two equals four."},
        {"Ask Dr. Smith, call (555) 123-4567 or 1-800-FLOWERS.",
         "Ask doctor Smith, call five five five, one two three, four five six seven or one, eight hundred, "
         "FLOWERS."},
        {"Mail john@example.com or see https://example.com/index.html",
         "Mail john at example dot com or see HTTPS colon slash slash example dot com slash index dot HTML"},
        // Measures come before serial codes, and serial codes before words.
        {"Visit 123 Main St with an iPhone12, A&B and code AB-12 at 60/s",
         "Visit one twenty three Main Street with an iPhone twelve, A and B and code AB-twelve at sixty per "
         "second"},
    };
    for (const auto &c : written)
        EXPECT_EQ(lexaro::tn_normalize_sentence_with_max_span(c.text, 16), c.expected)
            << "'" << c.text << "'";
}
