#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace DuzezorEduzu;
namespace TLF = DuzezorEduzu::TokenLanguageFilter;

namespace {
const std::string pieceMarker = "\xE2\x96\x81";
const std::string cyrillicPri = "\xD0\xBF\xD1\x80\xD0\xB8"; // при
} // namespace

TEST(Language, RawValues) {
    EXPECT_EQ(languageFromRawValue("en"), Language::english);
    EXPECT_EQ(languageFromRawValue("el"), Language::greek);
    EXPECT_EQ(languageFromRawValue("uk"), Language::ukrainian);
    for (const char *bad : {"EN", "", "ja", "e", "eng"}) {
        EXPECT_FALSE(languageFromRawValue(bad).has_value()) << bad;
    }
    ASSERT_EQ(allLanguages().size(), 28u);
    EXPECT_EQ(allLanguages().front(), Language::english);
    EXPECT_EQ(allLanguages().back(), Language::greek);
    for (Language language : allLanguages()) {
        EXPECT_EQ(languageFromRawValue(rawValue(language)), language);
    }
    EXPECT_EQ(script(Language::french), Script::latin);
    EXPECT_EQ(script(Language::serbian), Script::cyrillic);
    EXPECT_EQ(script(Language::greek), Script::greek);
}

TEST(TokenLanguageFilter, ScriptClasses) {
    struct Case {
        std::string text;
        bool latin, cyrillic, greek;
    };
    const Case cases[] = {
        {TLF::removingWordBoundary(pieceMarker + cyrillicPri), false, true, false},
        {TLF::removingWordBoundary(pieceMarker + "the"), true, false, false},
        {TLF::removingWordBoundary(pieceMarker + "123"), true, true, true},
        {TLF::removingWordBoundary(pieceMarker), true, true, true}, // empty rest
        {"\xCE\xAC", false, false, true},                           // U+03AC
        {"\xE1\xBC\x80", false, false, true},                       // U+1F00
        {"\xCC\x81", true, false, true},                            // U+0301 combining acute
        {"caf\xC3\xA9", true, false, false},                        // Latin-1
        {"\x01", false, false, false},                              // control
        {"\xC2\x85", false, false, false},                          // U+0085
        {"[", true, true, true},
        {"\xFF", false, false, false}, // malformed UTF-8
        {"\xD0", false, false, false}, // truncated sequence
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TLF::matches(c.text, Script::latin), c.latin) << c.text;
        EXPECT_EQ(TLF::matches(c.text, Script::cyrillic), c.cyrillic) << c.text;
        EXPECT_EQ(TLF::matches(c.text, Script::greek), c.greek) << c.text;
    }
    EXPECT_EQ(TLF::removingWordBoundary(pieceMarker), "");
    EXPECT_EQ(TLF::removingWordBoundary("a" + pieceMarker + "b" + pieceMarker), "ab");
}

TEST(TokenLanguageFilter, FilterTopK) {
    const Vocabulary vocabulary{{5, pieceMarker + "the"},
                                {9, pieceMarker + cyrillicPri},
                                {12, cyrillicPri},
                                {13, pieceMarker},
                                {14, "x"}};

    // Tie between 9 and 12 goes to the higher-ranked entry.
    auto choice = TLF::filterTopK({5, 9, 12}, {3.0f, 2.0f, 2.0f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->tokenId, 9);
    EXPECT_NEAR(choice->probability, std::exp(-1.0) / (1.0 + 2.0 * std::exp(-1.0)), 1e-6);

    EXPECT_FALSE(TLF::filterTopK({5, 14}, {1.0f, 2.0f}, vocabulary, Script::cyrillic).has_value());
    EXPECT_FALSE(TLF::filterTopK({}, {}, vocabulary, Script::latin).has_value());
    // Unknown ids (blank) are never candidates.
    EXPECT_FALSE(TLF::filterTopK({8192}, {9.0f}, vocabulary, Script::latin).has_value());

    // Mismatched lengths: only the shorter prefix counts (12 is beyond it).
    EXPECT_FALSE(TLF::filterTopK({5, 14, 12}, {1.0f, 2.0f}, vocabulary, Script::cyrillic).has_value());

    // An empty rest is a candidate; a strictly larger later logit wins.
    choice = TLF::filterTopK({13, 9}, {1.0f, 4.0f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->tokenId, 9);

    // A lone candidate of the top-K gets probability 1.
    choice = TLF::filterTopK({9}, {-7.0f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(choice.has_value());
    EXPECT_FLOAT_EQ(choice->probability, 1.0f);

    // Non-finite largest logit: the winner stays, its probability is 0.
    choice = TLF::filterTopK({5, 9}, {INFINITY, 1.0f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->tokenId, 9);
    EXPECT_EQ(choice->probability, 0.0f);
    choice = TLF::filterTopK({9, 5}, {NAN, 1.0f}, vocabulary, Script::cyrillic);
    ASSERT_TRUE(choice.has_value());
    EXPECT_EQ(choice->probability, 0.0f);
}
