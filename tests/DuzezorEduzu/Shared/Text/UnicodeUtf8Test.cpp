#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace DuzezorEduzu {
namespace {

namespace U = UnicodeUtf8;

TEST(UnicodeUtf8Test, CharactersAreGraphemeClustersWithByteOffsets) {
    struct Row {
        const char *text;
        std::vector<std::string_view> characters;
    };
    const Row rows[] = {
        {"", {}},
        {"ab c", {"a", "b", " ", "c"}},
        {"\u00f1a", {"\u00f1", "a"}},                             // below U+0300 but two bytes
        {"ne\u0301o", {"n", "e\u0301", "o"}},                     // combining mark joins its base
        {"\r\nx", {"\r\n", "x"}},                                 // CR LF is one character
        {"\U0001F1EA\U0001F1F8!", {"\U0001F1EA\U0001F1F8", "!"}}, // flag pair
        {"\U0001F469\u200D\U0001F4BB a", {"\U0001F469\u200D\U0001F4BB", " ", "a"}}, // ZWJ sequence
        {"\u1100\u1161\u11a8x", {"\u1100\u1161\u11a8", "x"}}, // Hangul jamo make one syllable
        {"東京、ｶー", {"東", "京", "、", "ｶ", "ー"}},              // kana and kanji split by scalar, but ...
        {"か\u3099き\u302Ax", {"か\u3099", "き\u302A", "x"}},  // ... their combining marks still join
        {"ｶﾞ", {"ｶﾞ"}},                                          // and so does the half-width voicing mark
        {"\xff"
         "a",
         {"\xff", "a"}}, // a bad byte stays a character
    };
    for (const auto &row : rows) {
        EXPECT_EQ(U::characters(row.text), row.characters) << row.text;
        EXPECT_EQ(U::characterCount(row.text), row.characters.size()) << row.text;
    }
    EXPECT_EQ(U::droppingLastCharacters("Jose\u0301's", 2), "Jose\u0301");
    EXPECT_EQ(U::droppingLastCharacters("ab", 2), "");
    EXPECT_EQ(U::lastCharacter("dʒe\u0301"), "e\u0301");
    EXPECT_EQ(U::lastCharacter(""), "");
}

TEST(UnicodeUtf8Test, ScalarsRoundTripAndInvalidBytesReadAsReplacement) {
    const std::string text = "a\u00e9\u02c8\U0001F600";
    EXPECT_EQ(U::scalars(text), (std::u32string{U'a', U'\u00e9', U'\u02c8', U'\U0001F600'}));
    EXPECT_EQ(U::fromScalars(U::scalars(text)), text);
    EXPECT_EQ(U::firstScalar(text), U'a');
    EXPECT_EQ(U::lastScalar(text), U'\U0001F600');
    EXPECT_EQ(U::firstScalar(""), 0u);
    EXPECT_EQ(U::scalars("a\xC3"), (std::u32string{U'a', U'\uFFFD'}));
    EXPECT_EQ(U::lastScalar("a\xC3"), U'\uFFFD');
}

TEST(UnicodeUtf8Test, NormalFormsAndCanonicalEquality) {
    EXPECT_EQ(U::nfc("cafe\u0301"), "caf\u00e9");
    EXPECT_EQ(U::nfd("caf\u00e9"), "cafe\u0301");
    EXPECT_EQ(U::nfkc("\uFB01\uFF21"), "fiA");
    EXPECT_EQ(U::nfkd("\u00b4\u00e9"), " \u0301e\u0301");
    EXPECT_TRUE(U::isNFC("caf\u00e9"));
    EXPECT_FALSE(U::isNFC("cafe\u0301"));
    EXPECT_FALSE(U::isNFC("\xff"));
    EXPECT_TRUE(U::isNFC("中文，かな"));
    EXPECT_FALSE(U::isNFC("中か\u3099"));
    EXPECT_FALSE(U::isNFC("中\xE4\xB8"));
    EXPECT_TRUE(U::canonicallyEqual("\u00c5", "A\u030a"));
    EXPECT_TRUE(U::canonicallyEqual("\u212b", "\u00c5")); // Angstrom sign is a singleton
    EXPECT_FALSE(U::canonicallyEqual("\uFB01", "fi"));    // compatibility only
}

TEST(UnicodeUtf8Test, FullCaseMappingChangesLength) {
    EXPECT_EQ(U::lowercased("\u0130STANBUL"), "i\u0307stanbul");
    EXPECT_EQ(U::uppercased("stra\u00dfe"), "STRASSE");
    EXPECT_EQ(U::uppercased("abc"), "ABC");
    EXPECT_EQ(U::lowercased("\u00d1AND\u00da"), "\u00f1and\u00fa");
}

TEST(UnicodeUtf8Test, Properties) {
    struct Row {
        char32_t c;
        bool alphabetic, numeric, white, diacritic, letterOrMark, decimal;
    };
    const Row rows[] = {
        {U'a', true, false, false, false, true, false},
        {U'\u00e9', true, false, false, false, true, false},
        {U'\u0301', false, false, false, true, true, false}, // combining acute: a mark, not a letter
        {U'\u0345', true, false, false, true, true, false},  // ypogegrammeni: Alphabetic mark
        {U'\u2167', true, true, false, false, false, false}, // Roman numeral eight: Nl
        {U'5', false, true, false, false, false, true},
        {U'\u0663', false, true, false, false, false, true},  // Arabic-Indic three
        {U'\u00bd', false, true, false, false, false, false}, // one half: numeric, not Nd
        {U'\u4e94', true, true, false, false, true, false},   // Han five has a numeric value
        {U' ', false, false, true, false, false, false},
        {U'\u00a0', false, false, true, false, false, false},
        {U'\u2028', false, false, true, false, false, false},
        {U'\u200b', false, false, false, false, false, false}, // zero width space is not White_Space
        {U'^', false, false, false, true, false, false},
        {U'\u02c8', true, false, false, true, true, false}, // stress mark: a modifier letter (Lm)
        {U'-', false, false, false, false, false, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(static_cast<uint32_t>(row.c));
        EXPECT_EQ(U::isAlphabetic(row.c), row.alphabetic);
        EXPECT_EQ(U::hasNumericType(row.c), row.numeric);
        EXPECT_EQ(U::isWhiteSpace(row.c), row.white);
        EXPECT_EQ(U::isDiacritic(row.c), row.diacritic);
        EXPECT_EQ(U::isLetterOrMark(row.c), row.letterOrMark);
        EXPECT_EQ(U::isDecimalDigit(row.c), row.decimal);
    }
    // A character answers for its first scalar.
    EXPECT_TRUE(U::isLetter("e\u0301"));
    EXPECT_FALSE(U::isLetter("\u0301"));
    EXPECT_TRUE(U::isNumber("\u00bd"));
    EXPECT_TRUE(U::isWhiteSpace(std::string_view("\u3000")));
}

TEST(UnicodeUtf8Test, Trimming) {
    EXPECT_EQ(U::trimmedWhiteSpace("\u00a0\t x y\n\u0085\u2029"), "x y");
    EXPECT_EQ(U::trimmedBlanks("\t x \n"), "x \n");
    EXPECT_EQ(U::trimmedBlanks("\u3000x\u00a0 "), "x");
    EXPECT_EQ(U::trimmedBlanks(" \xC3"), "\xC3"); // a cut sequence is kept, not read past
    EXPECT_EQ(U::trimmedWhiteSpace("\xA0 x \xA0"), "\xA0 x \xA0");
    EXPECT_EQ(U::trimmedWhiteSpace(" \u200b "), "\u200b");
    EXPECT_EQ(U::trimmedWhiteSpace(" \n "), "");
}

TEST(CanonicalStringMapTest, KeysMatchUnderCanonicalEquivalenceOnInsertAndLookup) {
    CanonicalStringMap<int> map{{"caf\u00e9", 1}};
    ASSERT_NE(map.find("cafe\u0301"), nullptr);
    EXPECT_EQ(*map.find("cafe\u0301"), 1);
    map.insertOrAssign("cafe\u0301", 2); // the same key, decomposed
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(*map.find("caf\u00e9"), 2);
    EXPECT_EQ(map.find("cafe"), nullptr);
    EXPECT_EQ(map.find("\uFB01"), nullptr); // compatibility forms stay apart
    map.insertOrAssign("fi", 3);
    EXPECT_EQ(map.find("\uFB01"), nullptr);

    CanonicalStringSet set{"\u00c5", ","};
    EXPECT_TRUE(set.contains("A\u030a"));
    EXPECT_TRUE(set.contains("\u212b"));
    EXPECT_TRUE(set.contains(","));
    EXPECT_FALSE(set.contains("A"));
    set.insert("A\u030a");
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
} // namespace DuzezorEduzu
