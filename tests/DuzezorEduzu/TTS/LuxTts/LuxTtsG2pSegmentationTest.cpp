#include "tests/DuzezorEduzu/TTS/LuxTts/LuxTtsG2pFixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace DuzezorEduzu {
namespace {

using luxtts_test::fixtureG2p;

TEST(LuxTtsG2pSegmentationTest, RawTokensOverScalars) {
    const std::vector<LuxTtsG2p::RawToken> tokens =
        LuxTtsG2p::rawTokens("don't stop 42x \u00FC-e\u0301\n\u65E5\u672C '1\u0663\u0664");
    std::vector<std::tuple<std::string, std::size_t, std::size_t>> got;
    for (const auto &token : tokens)
        got.emplace_back(token.text, token.start, token.end);
    const std::vector<std::tuple<std::string, std::size_t, std::size_t>> expected{
        {"don't", 0, 5},    {"stop", 6, 10},    {"42", 11, 13}, {"x", 13, 14},
        {"\u00FC", 15, 16}, {"-", 16, 17},      {"e", 17, 18},  {"\u0301", 18, 19},
        {"\u65E5", 20, 21}, {"\u672C", 21, 22}, {"'", 23, 24},  {"1\u0663\u0664", 24, 27},
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(LuxTtsG2p::rawTokens(" \t\n\u00A0\u3000").empty());
}

TEST(LuxTtsG2pSegmentationTest, ClausesPunctuationAndSpacing) {
    const LuxTtsG2p &g2p = fixtureG2p();
    const std::pair<const char *, const char *> rows[] = {
        {"", ""},
        {"   ", ""},
        {"Hello, world.", "h\u0259l\u02C8o\u028A, w\u02C8\u025C\u02D0ld."},
        {"Hello. World!", "h\u0259l\u02C8o\u028A.w\u02C8\u025C\u02D0ld!"},
        {"hello world", "h\u0259l\u02C8o\u028A w\u02C8\u025C\u02D0ld"},
        {"wait \u2014 now", "w\u02C8e\u026At; n\u02C8a\u028A"},
        {"wait \u2013 now", "w\u02C8e\u026At; n\u02C8a\u028A"},
        {"wait\u2014now", "w\u02C8e\u026At; n\u02C8a\u028A"},
        {"wait: now", "w\u02C8e\u026At: n\u02C8a\u028A"},
        {"so\u2026 yes", "s\u02C8o\u028A j\u02C8\u025Bs"},
        {"so \u2026yes", "s\u02C8o\u028A j\u02C8\u025Bs"},
        {"example.com", "\u026A\u0261z\u02C8\u00E6mp\u0259l d\u02C8\u0251\u02D0t k\u02C8\u0251\u02D0m"},
        {"wow!great",
         "w\u02C8a\u028A \u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n \u0261\u0279\u02C8e\u026At"},
        {"what?why", "w\u02C8\u028Ct w\u02C8a\u026A"},
        {"what? why", "w\u02C8\u028Ct?w\u02C8a\u026A"},
        {"a,b", "\u0250 b\u02C8i\u02D0"},
        // The quotes flag "no" and "today": the words before them take their pause forms.
        {"he said \"no\" today",
         "h\u02C8i\u02D0 s\u02C8\u025B\u02D0d n\u02C8o\u028A\u02D0 t\u0259d\u02C8e\u026A"},
        {"he said (no) today",
         "h\u02C8i\u02D0 s\u02C8\u025B\u02D0d n\u02C8o\u028A\u02D0 t\u0259d\u02C8e\u026A"},
        {"he said no today", "h\u02C8i\u02D0 s\u02C8\u025Bd n\u02C8o\u028A t\u0259d\u02C8e\u026A"},
        // A closing single quote leaves the word, which is then found in the lexicon.
        {"'hello'", "h\u0259l\u02C8o\u028A"},
        {"wait & now # ; * / -", "w\u02C8e\u026At n\u02C8a\u028A;"},
        {", hello ,", ", h\u0259l\u02C8o\u028A,"},
        {"dog-cat", "d\u02C8\u0254\u0261k\u02C8\u00E6t"},
        {"dog-cat-dog", "d\u02C8\u0254\u0261k\u02C8\u00E6td\u02C8\u0254\u0261"},
        {"dog - cat", "d\u02C8\u0254\u0261 k\u02C8\u00E6t"},
        {"dog-3", "d\u02C8\u0254\u0261"},
        {"e-mail", "\u02C8i\u02D0me\u026Al"},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(g2p.phonemizeNormalized(text), expected) << text;
}

TEST(LuxTtsG2pSegmentationTest, AMarkBesideAQuoteOrAnotherMarkStaysASentenceMark) {
    const LuxTtsG2p &g2p = fixtureG2p();
    const std::pair<const char *, const char *> rows[] = {
        {"\u201CHello.\u201D he said", "h\u0259l\u02C8o\u028A.h\u02C8i\u02D0 s\u02C8\u025Bd"},
        {"\"Hello.\" he said", "h\u0259l\u02C8o\u028A.h\u02C8i\u02D0 s\u02C8\u025Bd"},
        {"\"Hello,\" he said", "h\u0259l\u02C8o\u028A, h\u02C8i\u02D0 s\u02C8\u025Bd"},
        {"\"Why?\" he said", "w\u02C8a\u026A?h\u02C8i\u02D0 s\u02C8\u025Bd"},
        {"Wow!!", "w\u02C8a\u028A!!"},
        {"Wow!! great", "w\u02C8a\u028A!!\u0261\u0279\u02C8e\u026At"},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(g2p.phonemizeNormalized(text), expected) << text;
}

TEST(LuxTtsG2pSegmentationTest, PhonemizeNormalisesFirst) {
    const LuxTtsG2p &g2p = fixtureG2p();
    EXPECT_EQ(g2p.phonemize("so...yes"), "s\u02C8o\u028A j\u02C8\u025Bs");
    EXPECT_EQ(g2p.phonemize("\u201Chello\u201D\uFF0C world\u3002"),
              "h\u0259l\u02C8o\u028A, w\u02C8\u025C\u02D0ld.");
    // Unprepared, full stops that touch each other are sentence marks, not read aloud.
    EXPECT_EQ(g2p.phonemizeNormalized("so...yes"), "s\u02C8o\u028A...j\u02C8\u025Bs");
}

TEST(LuxTtsG2pSegmentationTest, NoSpaceRunsFromPronunciations) {
    const LuxTtsG2p g2p = luxtts_test::makeG2p(
        "a\t x \nb\ty  \n", R"({"phrases": {}, "homographs": {}, "flag_sets": {}, "letters": {}})");
    EXPECT_EQ(g2p.phonemizeNormalized("a b, a"), "x y , x");
}

TEST(LuxTtsG2pSegmentationTest, ConcurrentReaders) {
    const LuxTtsG2p &g2p = fixtureG2p();
    const std::string text = "Hello, world. He said \"no\" today; the apple at uh far away.";
    const std::string expected = g2p.phonemize(text);
    std::vector<std::string> results(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i)
                results[t] = g2p.phonemize(text);
        });
    for (auto &thread : threads)
        thread.join();
    for (const std::string &result : results)
        EXPECT_EQ(result, expected);
}

} // namespace
} // namespace DuzezorEduzu
