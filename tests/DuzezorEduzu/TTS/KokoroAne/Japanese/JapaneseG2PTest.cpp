#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseG2P.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "tests/DuzezorEduzu/TTS/KokoroAne/Japanese/JapaneseDictionaryFolder.h"
#include "tests/support/RecordedOutputs.h"

#include <gtest/gtest.h>

#include <thread>

namespace DuzezorEduzu {
namespace {

std::string inputErrorText(JapaneseG2P &g2p, std::string_view text) {
    try {
        g2p.phonemize(text);
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::inputProcessingFailed);
        return error.text();
    }
    return "<no error>";
}

TEST(JapaneseG2PTest, PhonemizesAndReportsEmptyResults) {
    test_support::TempFolder folder("japanese-g2p");
    japanese_test::writeJapaneseAssetFolder(folder.path(), "金杯\n");
    JapaneseG2P g2p(folder.path());
    EXPECT_EQ(g2p.phonemize("  私は本屋\n"), "βataɕi βa hoɴja");
    EXPECT_EQ(g2p.phonemize("金杯 OK"), "kʲimpai OK");
    for (const char *blank : {"", " \t\r\n", "\u3000", "\u3000\n\u3000"})
        EXPECT_EQ(inputErrorText(g2p, blank), "Japanese G2P received empty text.") << blank;
    EXPECT_EQ(inputErrorText(g2p, " 漢字\u3000"), "Japanese G2P produced no phonemes for ' 漢字\u3000'.");
}

TEST(JapaneseG2PTest, WordListLines) {
    test_support::TempFolder folder("japanese-words");
    // Every line-break kind, blanks around entries, empty lines, duplicates.
    japanese_test::writeJapaneseAssetFolder(
        folder.path(), "\n\n  金杯\t\r\nA\rB\r\rC\vD\fE\u0085F\u2028G\u2029\u3000H \n金杯\n\u00A0\n");
    JapaneseG2P g2p(folder.path());
    EXPECT_EQ(g2p.dictionaryWords().size(), 9u);
    for (const char *word : {"金杯", "A", "B", "C", "D", "E", "F", "G", "H"})
        EXPECT_TRUE(g2p.dictionaryWords().contains(word)) << word;

    test_support::TempFolder emptyLines("japanese-empty-lines");
    japanese_test::writeJapaneseAssetFolder(emptyLines.path(), "\n\r\n \n");
    JapaneseG2P noJoins(emptyLines.path());
    EXPECT_TRUE(noJoins.dictionaryWords().empty());
    EXPECT_EQ(noJoins.phonemize("金杯"), "kʲiɴ pai");
}

TEST(JapaneseG2PTest, LoadFailures) {
    test_support::TempFolder folder("japanese-load");
    japanese_test::writeJapaneseAssetFolder(folder.path(), "x");
    std::filesystem::remove(folder.path() / "ja_words.txt");
    EXPECT_THROW(JapaneseG2P{folder.path()}, std::filesystem::filesystem_error);

    test_support::writeMecabFile(folder.path() / "ja_words.txt", "\xFF\xFE");
    EXPECT_THROW(JapaneseG2P{folder.path()}, std::filesystem::filesystem_error);

    // The dictionary is checked first: its error wins over the missing word list.
    std::filesystem::remove(folder.path() / "ja_words.txt");
    test_support::writeMecabFile(folder.path() / "matrix.bin", "abc");
    try {
        JapaneseG2P g2p(folder.path());
        ADD_FAILURE() << "loaded";
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::modelNotLoaded);
        EXPECT_EQ(error.text(), "MeCab matrix.bin is truncated");
    }
}

// Generated texts over the fixture dictionary (its words, kana runs, small and iteration kana, half-width
// forms, digits, brackets and marks, Latin letters, blanks) against the phonemes recorded before the
// string building was rewritten for speed; "<error: ...>" stands for a failure and its text.
TEST(JapaneseG2PTest, RecordedTextsComeBackByteForByte) {
    const auto rows = test_support::readRecordedRows("tests/DuzezorEduzu/TTS/tables/japanese_recorded.tsv");
    ASSERT_GE(rows.size(), 200u) << "the table is read through HARKENER_SOURCE_DIR";
    test_support::TempFolder folder("japanese-recorded");
    japanese_test::writeJapaneseAssetFolder(folder.path(), "金杯\n日本語\n東京\n");
    JapaneseG2P g2p(folder.path());
    auto phonemized = [&](const std::string &text) -> std::string {
        try {
            return g2p.phonemize(text);
        } catch (const std::exception &e) {
            return std::string("<error: ") + e.what() + ">";
        }
    };
    for (const auto &row : rows) {
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(phonemized(row[0]), row[1]) << row[0];
    }
}

TEST(JapaneseG2PTest, CallsFromSeveralThreadsAgree) {
    test_support::TempFolder folder("japanese-threads");
    japanese_test::writeJapaneseAssetFolder(folder.path(), "金杯");
    JapaneseG2P g2p(folder.path());
    std::vector<std::string> results(4);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < results.size(); ++i)
            threads.emplace_back([&, i] {
                for (int n = 0; n < 50; ++n)
                    results[i] = g2p.phonemize("今日は東京の学校で金杯");
            });
    }
    for (const std::string &result : results)
        EXPECT_EQ(result, results[0]);
}

} // namespace
} // namespace DuzezorEduzu
