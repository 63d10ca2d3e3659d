#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinCustomLexicon.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace DuzezorEduzu::MandarinCustomLexiconTests {
namespace {

using Token = MandarinCustomLexicon::Token;
using MandarinPinyinNormalizer::Syllable;

Token lexiconSyllable(const char *base, int tone) {
    return Token::syllable(Syllable{base, tone});
}

// The message of the KokoroAneError the call throws; fails the test when it throws nothing else.
std::string lexiconFailure(const std::function<void()> &call) {
    try {
        call();
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::inputProcessingFailed);
        return error.what();
    }
    ADD_FAILURE() << "no KokoroAneError";
    return {};
}

TEST(MandarinCustomLexiconTest, ParsesWordsWithPinyinAndBopomofoTokens) {
    const MandarinCustomLexicon lexicon = MandarinCustomLexicon::parse("# my words\n"
                                                                       "\n"
                                                                       "重庆 chong2 qing4\n"
                                                                       "  行\t\t@ㄏㄤ2  \n"
                                                                       "银行 Yin2 @ㄏㄤ2!\n"
                                                                       "绿 lü4\n");
    EXPECT_EQ(lexicon.count(), 4u);
    EXPECT_EQ(lexicon.maxKeyCharCount, 2u);
    const MandarinCustomLexicon expected(CanonicalStringMap<std::vector<Token>>{
        {"重庆", {lexiconSyllable("chong", 2), lexiconSyllable("qing", 4)}},
        {"行", {Token::bopomofo("ㄏㄤ2")}},
        {"银行", {lexiconSyllable("yin", 2), Token::bopomofo("ㄏㄤ2!")}},
        {"绿", {lexiconSyllable("lv", 4)}},
    });
    EXPECT_EQ(lexicon, expected);
    EXPECT_NE(lexicon, MandarinCustomLexicon::empty());
}

TEST(MandarinCustomLexiconTest, CommentsAndBlanksAloneGiveTheEmptyLexicon) {
    const MandarinCustomLexicon lexicon =
        MandarinCustomLexicon::parse("# only notes\n\n   \n\t\n\u3000# spaced note\n");
    EXPECT_TRUE(lexicon.isEmpty());
    EXPECT_EQ(lexicon, MandarinCustomLexicon::empty());
    EXPECT_EQ(MandarinCustomLexicon::parse(""), MandarinCustomLexicon::empty());
}

TEST(MandarinCustomLexiconTest, ReadsFilesSavedWithOtherLineEnds) {
    // CR LF and a lone CR end a line as a line feed does; a leading byte-order mark is no part of the
    // first word. Each file holds a comment, then two words.
    const MandarinCustomLexicon expected =
        MandarinCustomLexicon::parse("# note\n行 hang2\n银行 yin2 @ㄏㄤ2\n");
    ASSERT_EQ(expected.count(), 2u);
    const char *files[] = {
        "# note\r\n行 hang2\r\n银行 yin2 @ㄏㄤ2\r\n",
        "# note\r行 hang2\r银行 yin2 @ㄏㄤ2\r",
        "# note\r\n行 hang2\n银行 yin2 @ㄏㄤ2",
        "\xEF\xBB\xBF# note\n行 hang2\n银行 yin2 @ㄏㄤ2\n",
        "\xEF\xBB\xBF# note\r\n行 hang2\r\n银行 yin2 @ㄏㄤ2\r\n",
    };
    for (const char *file : files)
        EXPECT_EQ(MandarinCustomLexicon::parse(file), expected) << file;
    // The mark on a first line that holds a word.
    const MandarinCustomLexicon marked = MandarinCustomLexicon::parse("\xEF\xBB\xBF行 hang2\r\n");
    EXPECT_NE(marked.entries.find("行"), nullptr);
    EXPECT_EQ(marked.maxKeyCharCount, 1u);
    // A blank line in CR LF still counts in the line numbers of errors.
    EXPECT_EQ(lexiconFailure([] { MandarinCustomLexicon::parse("行 hang2\r\n\r\n银行\r\n"); }),
              "KokoroAne input processing failed: MandarinCustomLexicon: line 3 has no tokens: '银行'");
}

TEST(MandarinCustomLexiconTest, EveryFailureHasItsMessage) {
    const std::string prefix = "KokoroAne input processing failed: MandarinCustomLexicon: ";
    const std::pair<const char *, std::string> files[] = {
        {"# note\n\n银行\n", "line 3 has no tokens: '银行'"},
        {"行 hang2\r\n银行\r\n", "line 2 has no tokens: '银行'"},
        {"行 hang2\n\n行 xing2\n", "duplicate word '行' on line 3"},
        {"行 hang2 # note\n", "'行' has invalid pinyin token '#' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 zhōng1\n", "'行' has invalid pinyin token 'zhōng1' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 zhong\n", "'行' has invalid pinyin token 'zhong' (expected base+tone-digit, e.g. 'zi4')"},
        {"行 zhong0\n", "'行' has invalid pinyin token 'zhong0' (expected base+tone-digit, e.g. 'zi4')"},
        {"嗯 ng2\n", "'嗯' token 'ng2' parsed but MandarinBopomofoMap can't encode it"},
        {"行 @\n", "'行' has a bare '@' token"},
        {"行 @hang2\n", "'行' bopomofo token contains char 'h' that is not in the v1.1-zh vocab"},
        {"行 @ㄏㄤ2，\n", "'行' bopomofo token contains char '，' that is not in the v1.1-zh vocab"},
        // A line error ends the reading before any token is looked at.
        {"行 @hang2\n银行\n", "line 2 has no tokens: '银行'"},
    };
    for (const auto &[file, message] : files)
        EXPECT_EQ(lexiconFailure([&] { MandarinCustomLexicon::parse(file); }), prefix + message) << file;

    using Texts = CanonicalStringMap<std::vector<std::string>>;
    const std::pair<Texts, std::string> maps[] = {
        {Texts{{"", {"hang2"}}}, "empty word"},
        {Texts{{"行", {}}}, "'行' has no tokens"},
        {Texts{{"行", {"hang2", ""}}}, "'行' has an empty token"},
    };
    for (const auto &[texts, message] : maps)
        EXPECT_EQ(lexiconFailure([&] { MandarinCustomLexicon lexicon(texts); }), prefix + message) << message;
}

TEST(MandarinCustomLexiconTest, LoadsStrictUtf8Files) {
    const test_support::TempFolder folder("mandarin-lexicon");
    const std::filesystem::path good = folder.path() / "words.txt";
    std::ofstream(good, std::ios::binary) << "重庆 chong2 qing4\n";
    EXPECT_EQ(MandarinCustomLexicon::load(good).count(), 1u);
    // As a Windows editor saves it: a byte-order mark and CR LF.
    const std::filesystem::path windows = folder.path() / "windows.txt";
    std::ofstream(windows, std::ios::binary)
        << "\xEF\xBB\xBF# my words\r\n重庆 chong2 qing4\r\n行 @ㄏㄤ2\r\n";
    const MandarinCustomLexicon saved = MandarinCustomLexicon::load(windows);
    EXPECT_EQ(saved.count(), 2u);
    EXPECT_NE(saved.entries.find("重庆"), nullptr);

    const std::filesystem::path bad = folder.path() / "latin1.txt";
    std::ofstream(bad, std::ios::binary) << "caf\xe9 ka1\n";
    EXPECT_EQ(lexiconFailure([&] { MandarinCustomLexicon::load(bad); }),
              "KokoroAne input processing failed: MandarinCustomLexicon: file is not valid UTF-8 at " +
                  bad.string());

    // An unreadable file is the reading error itself.
    EXPECT_THROW(MandarinCustomLexicon::load(folder.path() / "missing.txt"),
                 std::filesystem::filesystem_error);
}

TEST(MandarinCustomLexiconTest, LongestMatchPrefersTheLongerWord) {
    const MandarinCustomLexicon lexicon = MandarinCustomLexicon::parse("银 yin2\n银行 yin2 hang2\n卡 ka3\n");
    const std::vector<std::string_view> text = UnicodeUtf8::characters("银行卡");
    const auto atStart = lexicon.longestMatch(text, 0);
    ASSERT_TRUE(atStart);
    EXPECT_EQ(atStart->length, 2u);
    EXPECT_EQ(atStart->tokens, (std::vector<Token>{lexiconSyllable("yin", 2), lexiconSyllable("hang", 2)}));
    const auto atLast = lexicon.longestMatch(text, 2);
    ASSERT_TRUE(atLast);
    EXPECT_EQ(atLast->length, 1u);
    EXPECT_FALSE(lexicon.longestMatch(text, 1));
    EXPECT_FALSE(lexicon.longestMatch(text, 3));
    EXPECT_FALSE(MandarinCustomLexicon::empty().longestMatch(text, 0));
    // Keys compare canonically: a decomposed word matches its composed entry.
    const MandarinCustomLexicon accented = MandarinCustomLexicon::parse("\u00e9 e2\n");
    const std::vector<std::string_view> decomposed = UnicodeUtf8::characters("e\u0301x");
    ASSERT_TRUE(accented.longestMatch(decomposed, 0));
}

TEST(MandarinCustomLexiconTest, MergedTakesTheOthersTokensAndRecountsKeys) {
    const MandarinCustomLexicon mine = MandarinCustomLexicon::parse("银行 yin2 hang2\n行 xing2\n");
    const MandarinCustomLexicon theirs = MandarinCustomLexicon::parse("银行 yin2 xing2\n中华人民 @中\n");
    const MandarinCustomLexicon merged = mine.merged(theirs);
    EXPECT_EQ(merged.count(), 3u);
    EXPECT_EQ(merged.maxKeyCharCount, 4u);
    EXPECT_EQ(*merged.entries.find("银行"), *theirs.entries.find("银行"));
    EXPECT_EQ(*merged.entries.find("行"), *mine.entries.find("行"));
    EXPECT_EQ(MandarinCustomLexicon::empty().merged(mine), mine);
}

} // namespace
} // namespace DuzezorEduzu::MandarinCustomLexiconTests
