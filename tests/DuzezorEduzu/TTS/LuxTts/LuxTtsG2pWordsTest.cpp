#include "tests/DuzezorEduzu/TTS/LuxTts/LuxTtsG2pFixture.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

using luxtts_test::fixtureG2p;

TEST(LuxTtsG2pWordsTest, LookupFoldsApostrophesAndFallsBackToLowerCase) {
    const LuxTtsG2p &g2p = fixtureG2p();
    const std::pair<const char *, const char *> rows[] = {
        {"hello", "h\u0259l\u02C8o\u028A"},
        {"Hello", "h\u0259l\u02C8o\u028A"},
        {"HELLO", "h\u0259l\u02C8o\u028A"},
        {"Polish", "p\u02C8o\u028Al\u026A\u0283"}, // the exact capitalised key wins
        {"polish", "p\u02C8\u0251l\u026A\u0283"},
        {"POLISH", "p\u02C8\u0251l\u026A\u0283"},
        {"don\u2019t", "d\u02C8o\u028Ant"},
        {"DON\u2019T", "d\u02C8o\u028Ant"},
    };
    for (const auto &[word, mid] : rows) {
        const auto row = g2p.lookup(word);
        ASSERT_TRUE(row) << word;
        EXPECT_EQ(row->mid, mid) << word;
    }
    EXPECT_FALSE(g2p.lookup("hellos"));
}

TEST(LuxTtsG2pWordsTest, OutOfLexiconWords) {
    const LuxTtsG2p &g2p = fixtureG2p();
    const std::pair<const char *, const char *> rows[] = {
        // Plural and possessive endings after the base's last sound.
        {"dogs", "d\u02C8\u0254\u0261z"},
        {"dog's", "d\u02C8\u0254\u0261z"},
        {"dogs'", "d\u02C8\u0254\u0261z"},
        {"dog\u2019s", "d\u02C8\u0254\u0261z"},
        {"Dogs", "d\u02C8\u0254\u0261z"},
        {"cats", "k\u02C8\u00E6ts"},
        {"bus's", "b\u02C8\u028Cs\u026Az"},
        {"wishs", "w\u02C8\u026A\u0283\u026Az"}, // "ʃ" is sibilant before voiceless
        // Capitals spelled, stress on the last letter.
        {"ABC", "\u02CCe\u026Ab\u02CCi\u02D0s\u02C8i\u02D0"},
        {"QB", "\u02CCb\u02C8i\u02D0"}, // a letter without a name gives its mark alone
        {"BQ", "b\u02CCi\u02D0\u02C8"},
        {"zzb", "z\u02CCi\u02D0z\u02CCi\u02D0b\u02C8i\u02D0"},
        // Camel case: a one-letter part by name with primary stress, the others by row.
        {"iPhone", "\u02C8a\u026A f\u02C8o\u028An"},
        {"helloWorld", "h\u0259l\u02C8o\u028A w\u02C8\u025C\u02D0ld"},
        {"ABCPhone", "\u02CCe\u026Ab\u02CCi\u02D0s\u02C8i\u02D0 f\u02C8o\u028An"},
        {"zzPhone", "z\u02CCi\u02D0z\u02C8i\u02D0 f\u02C8o\u028An"},
        {"x", "\u02C8"}, // no name for "x": the mark alone
        {"", ""},
    };
    for (const auto &[word, pron] : rows)
        EXPECT_EQ(g2p.oovPron(word), pron) << word;
}

TEST(LuxTtsG2pWordsTest, CamelParts) {
    const std::pair<const char *, std::vector<std::string>> rows[] = {
        {"iPhone", {"i", "Phone"}},
        {"XMLParser", {"XML", "Parser"}},
        {"McDonald's", {"Mc", "Donald's"}},
        {"NASA", {"NASA"}},
        {"hello", {"hello"}},
        {"ABC1d", {"ABC", "1d"}},
        {"O'Neil", {"O'", "Neil"}},
        {"\u00C9cole\u00C9T\u00C9", {"\u00C9cole", "\u00C9T\u00C9"}},
        {"", {}},
    };
    for (const auto &[word, parts] : rows)
        EXPECT_EQ(LuxTtsG2p::camelParts(word), parts) << word;
}

TEST(LuxTtsG2pWordsTest, StressAndPhoneHelpers) {
    const std::string primary = "\u02C8";
    const std::string secondary = "\u02CC";
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("\u02C8e\u026A", secondary), "\u02CCe\u026A");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("d\u02CCd\u0259bj\u02C8u\u02D0", primary),
              "dd\u02C8\u0259bju\u02D0");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("zz", primary), "\u02C8zz");
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("", primary), primary);
    // A vowel with a combining mark is a different character and not a vowel of the set.
    EXPECT_EQ(LuxTtsG2p::letterNameWithStress("ma\u0303o", primary), "ma\u0303\u02C8o");

    EXPECT_EQ(LuxTtsG2p::suffixS(""), "");
    EXPECT_EQ(LuxTtsG2p::suffixS("k\u00E6t"), "k\u00E6ts");
    EXPECT_EQ(LuxTtsG2p::suffixS("b\u028Cz"), "b\u028Cz\u026Az");
    EXPECT_EQ(LuxTtsG2p::suffixS("\u0261a\u0292"), "\u0261a\u0292\u026Az");
    EXPECT_EQ(LuxTtsG2p::suffixS("f\u0283"), "f\u0283\u026Az");
    EXPECT_EQ(LuxTtsG2p::suffixS("b\u026A\u03B8"), "b\u026A\u03B8s");
    EXPECT_EQ(LuxTtsG2p::suffixS("d\u0254\u0261"), "d\u0254\u0261z");
    EXPECT_EQ(LuxTtsG2p::suffixS("t\u0283"), "t\u0283\u026Az");

    EXPECT_EQ(LuxTtsG2p::firstPhone("\u02C8\u02CC\u0279ed"), "\u0279");
    EXPECT_EQ(LuxTtsG2p::firstPhone("\u02C8\u02CC"), "");
    EXPECT_EQ(LuxTtsG2p::firstPhone(""), "");
    EXPECT_EQ(LuxTtsG2p::firstPhone("\u02C8a\u0303b"), "a\u0303");
}

} // namespace
} // namespace DuzezorEduzu
