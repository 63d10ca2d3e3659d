#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"
#include "tests/DuzezorEduzu/TTS/KokoroAne/Japanese/JapaneseDictionaryFolder.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

using namespace test_support;
using Word = JapaneseTokenizer::Word;

struct TokenizerDictionary {
    std::vector<MecabKey> system = japanese_test::japaneseFixtureWords();
    std::vector<MecabKey> unknown = mecabUnknownKeys();
    std::map<char32_t, uint32_t> infos = mecabJapaneseCharInfos();
    std::vector<std::string> names = mecabCategoryNames();
    uint16_t contexts = 2;
    std::vector<int16_t> costs;

    JapaneseTokenizer make() const {
        auto dictionary = std::make_shared<const JapaneseMecabDictionary>(
            JapaneseMecabDictionary::Lexicon(MappedFile::fromBytes(mecabLexiconBytes(system, contexts, contexts)),
                                             "sys.dic"),
            JapaneseMecabDictionary::Lexicon(MappedFile::fromBytes(mecabLexiconBytes(unknown, contexts, contexts)),
                                             "unk.dic"),
            MappedFile::fromBytes(mecabCharBinBytes(names, infos, mecabCharInfo(1, mecabDefault, 0, true, false))),
            MappedFile::fromBytes(mecabMatrixBytes(contexts, contexts, costs)));
        return JapaneseTokenizer(dictionary);
    }
};

TEST(JapaneseTokenizerTest, BlankTextsGiveNoWords) {
    const JapaneseTokenizer tokenizer = TokenizerDictionary{}.make();
    for (const char *text : {"", " ", " \t\n", "\u3000", "\u3000 \u3000"})
        EXPECT_TRUE(tokenizer.tokenize(text).empty()) << text;
}

TEST(JapaneseTokenizerTest, KnownAndGuessedWords) {
    const JapaneseTokenizer tokenizer = TokenizerDictionary{}.make();
    EXPECT_EQ(tokenizer.tokenize("私は本屋"),
              (std::vector<Word>{{"私", "ワタシ", "ワタシ", mecabKanji, false},
                                 {"は", "ワ", "ハ", mecabHiragana, false},
                                 {"本屋", "ホンヤ", "ホンヤ", mecabKanji, false}}));
    // A katakana run is guessed whole (group flag); ASCII and the symbol run likewise.
    EXPECT_EQ(tokenizer.tokenize("テレビabc!?"),
              (std::vector<Word>{{"テレビ", "", "", mecabKatakana, true},
                                 {"abc", "", "", mecabAlpha, true},
                                 {"!?", "", "", mecabSymbol, true}}));
    // Missing second or third feature fields read as empty.
    EXPECT_EQ(tokenizer.tokenize("猫犬漢"), (std::vector<Word>{{"猫", "", "ネコ", mecabKanji, false},
                                                             {"犬", "イヌ", "", mecabKanji, false},
                                                             {"漢", "", "", mecabKanji, false}}));
    // An emoji reads the information of U+0000: DEFAULT, one character.
    const auto emoji = tokenizer.tokenize("\U0001F600");
    ASSERT_EQ(emoji.size(), 1u);
    EXPECT_TRUE(emoji[0].isUnknown);
    EXPECT_EQ(emoji[0].charType, static_cast<int>(mecabDefault));
}

TEST(JapaneseTokenizerTest, BlankBetweenWordsConnectsThemByTheMatrix) {
    TokenizerDictionary dictionary;
    dictionary.contexts = 4;
    // Two readings of か: A (right id 1) is cheaper alone, B (right id 2) connects for free to き (left 3).
    dictionary.system = {{"か", {{0, 1, 100, "x,A,A"}, {0, 2, 200, "x,B,B"}}, std::nullopt},
                         {"き", {{3, 0, 100, "x,キ,キ"}}, std::nullopt}};
    dictionary.costs.assign(16, 0);
    dictionary.costs[1 + 4 * 3] = 1000; // conn(1, 3)
    const JapaneseTokenizer tokenizer = dictionary.make();
    for (const char *text : {"かき", "か き", "か\u3000\u3000き"}) {
        const auto words = tokenizer.tokenize(text);
        ASSERT_EQ(words.size(), 2u) << text;
        EXPECT_EQ(words[0].pron, "B") << text;
        EXPECT_EQ(words[1].surface, "き") << text;
    }
    EXPECT_EQ(tokenizer.tokenize("か")[0].pron, "A");
}

TEST(JapaneseTokenizerTest, TiesKeepTheFirst) {
    TokenizerDictionary dictionary;
    // The known アイ and the guessed katakana run アイ cost the same: the known word was placed first.
    dictionary.system = {{"アイ", {{0, 0, 1000, "x,アイ,アイ"}}, std::nullopt},
                         // Two readings of か with equal totals: the next word keeps the first.
                         {"か", {{0, 0, 100, "x,A,A"}, {0, 1, 100, "x,B,B"}}, std::nullopt},
                         {"き", {{0, 0, 100, "x,キ,キ"}}, std::nullopt}};
    const JapaneseTokenizer tokenizer = dictionary.make();
    const auto ai = tokenizer.tokenize("アイ");
    ASSERT_EQ(ai.size(), 1u);
    EXPECT_FALSE(ai[0].isUnknown);
    EXPECT_EQ(ai[0].pron, "アイ");
    const auto kaki = tokenizer.tokenize("かき");
    ASSERT_EQ(kaki.size(), 2u);
    EXPECT_EQ(kaki[0].pron, "A");
    // Across blanks the words before them follow those that end after them, in their own order.
    for (const char *text : {"か き", "か  \u3000き"}) {
        const auto words = tokenizer.tokenize(text);
        ASSERT_EQ(words.size(), 2u) << text;
        EXPECT_EQ(words[0].pron, "A") << text;
    }
    dictionary.system.push_back({"か ", {{0, 0, 100, "x,S,S"}}, std::nullopt});
    const auto spanning = dictionary.make().tokenize("か き");
    ASSERT_EQ(spanning.size(), 2u);
    EXPECT_EQ(spanning[0].surface, "か ");
    EXPECT_EQ(spanning[0].pron, "S");
}

TEST(JapaneseTokenizerTest, CategoryBeyondTheMaskIsOneCharacterUnderDefault) {
    TokenizerDictionary dictionary;
    // Default category 20 with every category bit, group and a length of 3: the mask is still empty.
    dictionary.infos[U'Ω'] = mecabCharInfo(0x3FFFF, 20, 3, true, true);
    const JapaneseTokenizer tokenizer = dictionary.make();
    EXPECT_EQ(tokenizer.tokenize("ΩΩ"), (std::vector<Word>{{"Ω", "", "", 20, true}, {"Ω", "", "", 20, true}}));

    // With 21 names the guess is looked up under the name at index 20; without a record there is no path.
    dictionary.names.resize(21, "OTHER");
    dictionary.names[20] = "TWENTY";
    EXPECT_TRUE(dictionary.make().tokenize("ΩΩ").empty());
    dictionary.unknown.push_back({"TWENTY", {{0, 0, 5, "x"}}, std::nullopt});
    EXPECT_EQ(dictionary.make().tokenize("Ω").size(), 1u);
}

TEST(JapaneseTokenizerTest, UnknownLengthsFollowGroupAndLengthFlags) {
    TokenizerDictionary dictionary;
    // Hiragana: no group, up to 2 characters. ぬ+ぬぬ and ぬぬ+ぬ cost the same; the word placed first at
    // the end (the one starting earlier) wins.
    dictionary.infos[U'ぬ'] = mecabCharInfo(1u << mecabHiragana, mecabHiragana, 2, false, true);
    dictionary.unknown = {{"HIRAGANA", {{0, 0, 100, "x"}}, std::nullopt}, {"DEFAULT", {{0, 0, 100, "x"}}, std::nullopt}};
    const JapaneseTokenizer tokenizer = dictionary.make();
    const auto words = tokenizer.tokenize("ぬぬぬ");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].surface, "ぬ");
    EXPECT_EQ(words[1].surface, "ぬぬ");
}

} // namespace
} // namespace DuzezorEduzu
