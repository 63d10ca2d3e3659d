#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"
#include "tests/DuzezorEduzu/TTS/KokoroAne/Japanese/JapaneseDictionaryFolder.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu::JapaneseCutlet {
namespace {

TEST(JapaneseKanaMappingTest, TablesHaveTheirSizes) {
    EXPECT_EQ(kanaTable().size(), 189u);
    EXPECT_EQ(sutegana().size(), 8u);
    EXPECT_EQ(odoriji().size(), 5u);
}

TEST(JapaneseKanaMappingTest, HiraganaWords) {
    const std::pair<const char *, const char *> rows[] = {
        {"きょう", "kʲoɯ"},
        {"とーきょー", "toːkʲoː"},
        {"がっこう", "ɡaʔkoɯ"},
        {"さんぽ", "sampo"},
        {"かんき", "kaŋkʲi"},
        {"こんにちは", "koɲɲiʨiha"},
        {"ほん", "hoɴ"},
        {"ほんや", "hoɴja"},
        {"ぐんま", "ɡɯmma"},
        {"せんしゅ", "seɴɕɨ"},
        {"しんだ", "ɕinda"},
        {"みぇ", "mʲe"},
        {"っゃ", ""},
        {"すゞ", "sɨzɨ"},
        {"かゝ", "kaka"},
        {"こゝろ", "kokoɾo"},
        {"すゝめ", "sɨsɨme"},
        {"ヽ", ""},
        {"っゝ", "ʔ"},
        {"かんゝ", "kaɴ"},
        {"ゞ", ""},
        {"々", ""},
        {"ぁ", ""},
        {"ゔぁ", "va"},
        {"ヷ", "va"},
        {"きっと", "kʲiʔto"},
        {"ふぁん", "ɸaɴ"},
        {"か\u3099", ""},
    };
    for (const auto &[hira, phonemes] : rows)
        EXPECT_EQ(romajiWord({"漢字", hira, 6}), phonemes) << hira;
}

TEST(JapaneseKanaMappingTest, WordsByCategory) {
    EXPECT_EQ(romajiWord({"「！」", "", 3}), "“!”");
    EXPECT_EQ(romajiWord({"「x・", "", 3}), "“x ");
    EXPECT_EQ(romajiWord({"Hello!", "ハロー", 6}), "Hello!"); // ASCII passes through
    EXPECT_EQ(romajiWord({"", "か", 6}), "");
    EXPECT_EQ(romajiWord({"ｘ", "ｘ", 2}), "");
    EXPECT_EQ(romajiWord({"漢", "かん", 5}), "");
}

TEST(JapaneseKanaMappingTest, Dakuten) {
    EXPECT_EQ(addDakuten("か"), "が");
    EXPECT_EQ(addDakuten("ほ"), "ぼ");
    EXPECT_EQ(addDakuten("が"), std::nullopt);
    EXPECT_EQ(addDakuten("あ"), std::nullopt);
}

TEST(JapaneseCutletTest, Normalize) {
    const std::pair<const char *, const char *> rows[] = {
        {"1〜3", " いちから さん"},
        {"５～10", " ごから じゅう"},
        {"あ〜", "あ〜"},
        {"あ〜い", "あ〜い"},
        {"ㇰㇿ", "クロ"},
        {"abc123", "abc ひゃくにじゅうさん"},
        // Digits grouped by thousands are one number; a list, or groups not of three, keep their commas.
        {"1,000", " せん"},
        {"12,345円", " いちまんにせんさんびゃくよんじゅうご円"},
        {"1,2,3", " いち, に, さん"},
        {"1,0000", " いち, ゼロ"},
        {"1,000,00", " いち, ゼロ, ゼロ"},
        {"3.1,000", " さん. いち, ゼロ"},
        {"ｱｲ", "アイ"},
    };
    for (const auto &[text, normalized] : rows)
        EXPECT_EQ(normalize(text), normalized) << text;
}

TEST(JapaneseCutletTest, FoldingHalfWidthForms) {
    const std::pair<const char *, const char *> rows[] = {
        {"ｶﾞｷﾞ", "ガギ"}, {"ﾊﾟﾝ ｶﾞ", "パン ガ"}, {"～3", "〜3"},   {"～３", "〜３"},
        {"～a", "～a"},   {"～", "～"},          {"ＡＢ", "ＡＢ"},
    };
    for (const auto &[text, folded] : rows)
        EXPECT_EQ(foldingHalfWidthForms(text), folded) << text;
}

TEST(JapaneseCutletTest, DecimalDigits) {
    EXPECT_TRUE(isDecimalDigit("7"));
    EXPECT_TRUE(isDecimalDigit("７"));
    EXPECT_TRUE(isDecimalDigit("٣"));
    EXPECT_FALSE(isDecimalDigit("²"));
    EXPECT_FALSE(isDecimalDigit("12"));
    EXPECT_FALSE(isDecimalDigit(""));
    EXPECT_FALSE(isDecimalDigit("一"));
}

TEST(JapaneseCutletTest, GlottalStopSpacing) {
    const std::pair<const char *, const char *> rows[] = {
        {"a ʔb", "aʔb"},
        {"a. ʔb", "a. ʔb"},
        {"a” ʔb", "a” ʔb"},
        {"ʔ b", "ʔb"},
        {"ʔ “b", "ʔ “b"},
        {"ʔ «b", "ʔ «b"},
        {"ʔ ", "ʔ"},
        {" ʔ", " ʔ"},
        {"a b", "a b"},
        // Characters of several scalars beside the space.
        {"e\u0301 ʔb", "e\u0301ʔb"},
        {"ʔ e\u0301", "ʔe\u0301"},
        {"ʔ \u201c\u0301", "ʔ\u201c\u0301"},
    };
    for (const auto &[text, spaced] : rows)
        EXPECT_EQ(removingSpacesAroundGlottalStop(text), spaced) << text;
}

TEST(JapaneseCutletTest, TokensForMarks) {
    const CanonicalStringSet none;
    const std::vector<Word> words = {
        {"あ", "あ", 6}, {"「", "", 3}, {"い", "い", 6}, {"」", "", 3},
        {"う", "う", 6}, {"・", "", 3}, {"え", "え", 6}, {"。", "", 3},
    };
    const auto tokens = romajiTokens(words, none);
    std::vector<std::pair<std::string, bool>> summary;
    for (const Token &token : tokens)
        summary.emplace_back(token.surface, token.space);
    EXPECT_EQ(summary, (std::vector<std::pair<std::string, bool>>{{"a", true},
                                                                  {"“", false},
                                                                  {"i", false},
                                                                  {"”", true},
                                                                  {"ɯ", true},
                                                                  {" ", false},
                                                                  {"e", false},
                                                                  {".", true}}));
}

class JapaneseCutletPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        japanese_test::writeJapaneseAssetFolder(folder.path(), "");
        tokenizer = std::make_unique<JapaneseTokenizer>(
            std::make_shared<const JapaneseMecabDictionary>(folder.path()));
    }
    std::string run(std::string_view text, const CanonicalStringSet &words = {}) {
        return phonemize(text, *tokenizer, words);
    }

    test_support::TempFolder folder{"japanese-cutlet"};
    std::unique_ptr<JapaneseTokenizer> tokenizer;
};

TEST_F(JapaneseCutletPipelineTest, Sentences) {
    const std::pair<const char *, const char *> rows[] = {
        {"", ""},
        {"私は本屋", "βataɕi βa hoɴja"},
        {"今日、東京", "kʲoː, toːkʲoː"},
        {"「本」です", "“hoɴ” desɨ"},
        {"（本）", "«hoɴ»"},
        {"切手", "kʲiʔte"},
        {"本っと", "hoɴʔto"},
        {"。っと", ". ʔto"},
        {"あっ本", "aʔhoɴ"},
        {"テレビ", "teɾebʲi"},
        {"Hello 本", "Hello hoɴ"},
        {"本・本", "hoɴ hoɴ"},
        {"漢字", ""},
        {"1〜3", "iʨi kaɾa saɴ"},
    };
    for (const auto &[text, phonemes] : rows)
        EXPECT_EQ(run(text), phonemes) << text;
}

TEST_F(JapaneseCutletPipelineTest, JaWordsJoinWithinOneCategory) {
    const CanonicalStringSet words = {"金杯", "金A", "東京都"};
    EXPECT_EQ(run("金杯", {}), "kʲiɴ pai");
    EXPECT_EQ(run("金杯", words), "kʲimpai");
    EXPECT_EQ(run("金A", words), "kʲiɴ A");
    // A blank is no word, so it does not stand between the two.
    EXPECT_EQ(run("金 杯", words), "kʲimpai");
}

} // namespace
} // namespace DuzezorEduzu::JapaneseCutlet
