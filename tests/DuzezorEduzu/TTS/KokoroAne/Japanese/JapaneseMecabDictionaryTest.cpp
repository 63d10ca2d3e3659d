#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "tests/DuzezorEduzu/TTS/KokoroAne/Japanese/JapaneseDictionaryFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace DuzezorEduzu {
namespace {

using namespace test_support;

std::string mecabHeaderOnly(uint32_t version, uint32_t d, uint32_t t, uint32_t f, uint32_t fill = 0) {
    std::string out(72, '\0');
    auto put = [&](std::size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); };
    put(4, version);
    for (std::size_t at = 12; at <= 20; at += 4)
        put(at, fill);
    put(24, d);
    put(28, t);
    put(32, f);
    return out;
}

std::string modelNotLoadedMessage(const std::function<void()> &load) {
    try {
        load();
    } catch (const KokoroAneError &error) {
        EXPECT_EQ(error.errorCase(), KokoroAneError::Case::modelNotLoaded);
        return error.text();
    }
    return "<no error>";
}

TEST(JapaneseMecabDictionaryTest, ValidationMessages) {
    test_support::TempFolder folder("mecab-validate");
    const std::string validLexicon = mecabLexiconBytes(japanese_test::japaneseFixtureWords(), 2, 2);
    const std::string validCharBin = mecabCharBinBytes(mecabCategoryNames(), {}, 0);
    struct Row {
        const char *name;
        std::string bytes;
        std::string message; // empty: accepted
    };
    std::string sized = mecabHeaderOnly(102, 8, 16, 1, 1);
    sized.resize(72 + 8 + 16 + 1 + 1); // one byte more than the header implies
    std::string wrapping = mecabHeaderOnly(102, 0xFFFFFFF8u, 16, 8, 1);
    wrapping.resize(88);
    const Row rows[] = {
        {"sys.dic", validLexicon, ""},
        {"sys.dic", std::string(71, '\0'), "MeCab dictionary sys.dic is truncated"},
        {"unk.dic", mecabHeaderOnly(102, 0, 0, 0), "MeCab dictionary unk.dic has an empty section"},
        {"sys.dic", mecabHeaderOnly(101, 8, 16, 1, 1), "MeCab dictionary sys.dic has version 101, expected 102"},
        {"sys.dic", sized, "MeCab dictionary sys.dic is 98 bytes, header implies 97"},
        {"sys.dic", mecabHeaderOnly(102, 12, 16, 1, 1), "MeCab dictionary sys.dic has an empty section"},
        {"sys.dic", mecabHeaderOnly(102, 8, 24, 1, 1), "MeCab dictionary sys.dic has an empty section"},
        // A 32-bit sum of these sizes wraps to exactly the file's 88 bytes.
        {"sys.dic", wrapping, "MeCab dictionary sys.dic is 88 bytes, header implies 4294967384"},
        {"char.bin", validCharBin, ""},
        {"char.bin", "abc", "MeCab char.bin is truncated"},
        {"char.bin", std::string(262144, '\0'), "MeCab char.bin is 262144 bytes with 0 categories"},
        {"char.bin", validCharBin + "x", "MeCab char.bin is 262401 bytes with 8 categories"},
        {"matrix.bin", mecabMatrixBytes(3, 2), ""},
        {"matrix.bin", "abc", "MeCab matrix.bin is truncated"},
        {"matrix.bin", mecabMatrixBytes(3, 2) + "xy", "MeCab matrix.bin is 18 bytes for 3\u00D72 contexts"},
        {"matrix.bin", std::string(4, '\0'), "MeCab matrix.bin is 4 bytes for 0\u00D70 contexts"},
        {"ja_words.txt", "", "Japanese G2P asset ja_words.txt is empty"},
        {"ja_words.txt", "\n", ""},
        {"anything.bin", "", "Japanese G2P asset anything.bin is empty"},
    };
    for (const Row &row : rows) {
        const auto path = folder.path() / row.name;
        writeMecabFile(path, row.bytes);
        SCOPED_TRACE(std::string(row.name) + " -> " + row.message);
        if (row.message.empty())
            EXPECT_NO_THROW(JapaneseMecabDictionary::validateAsset(row.name, path));
        else
            EXPECT_EQ(modelNotLoadedMessage([&] { JapaneseMecabDictionary::validateAsset(row.name, path); }),
                      row.message);
    }
    EXPECT_THROW(JapaneseMecabDictionary::validateAsset("sys.dic", folder.path() / "missing.dic"),
                 std::filesystem::filesystem_error);
}

TEST(JapaneseMecabDictionaryTest, LoadChecksContextSizesSystemFirst) {
    test_support::TempFolder folder("mecab-contexts");
    japanese_test::writeJapaneseAssetFolder(folder.path(), "x");
    const auto load = [&] { JapaneseMecabDictionary dictionary(folder.path()); };
    EXPECT_NO_THROW(load());

    writeMecabFile(folder.path() / "matrix.bin", mecabMatrixBytes(3, 2));
    writeMecabFile(folder.path() / "sys.dic", mecabLexiconBytes(japanese_test::japaneseFixtureWords(), 4, 2));
    EXPECT_EQ(modelNotLoadedMessage(load), "MeCab dictionary contexts 4\u00D72 do not match matrix.bin 3\u00D72");

    // Only unk.dic differs: its sizes are named.
    writeMecabFile(folder.path() / "sys.dic", mecabLexiconBytes(japanese_test::japaneseFixtureWords(), 3, 2));
    EXPECT_EQ(modelNotLoadedMessage(load), "MeCab dictionary contexts 2\u00D72 do not match matrix.bin 3\u00D72");
    writeMecabFile(folder.path() / "unk.dic", mecabLexiconBytes(mecabUnknownKeys(), 3, 1));
    EXPECT_EQ(modelNotLoadedMessage(load), "MeCab dictionary contexts 3\u00D71 do not match matrix.bin 3\u00D72");

    // A broken char.bin is reported before a missing matrix.bin is looked at.
    std::filesystem::remove(folder.path() / "matrix.bin");
    writeMecabFile(folder.path() / "char.bin", "abc");
    EXPECT_EQ(modelNotLoadedMessage(load), "MeCab char.bin is truncated");
    writeMecabFile(folder.path() / "matrix.bin", "ab");
    writeMecabFile(folder.path() / "char.bin",
                   mecabCharBinBytes(mecabCategoryNames(), {}, 0));
    EXPECT_EQ(modelNotLoadedMessage(load), "MeCab matrix.bin is truncated");
}

std::vector<std::pair<int64_t, std::string>> entrySummary(const JapaneseMecabDictionary::Lexicon &lexicon,
                                                          const std::vector<JapaneseMecabDictionary::Entry> &entries) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto &entry : entries)
        out.emplace_back(entry.byteLength, lexicon.feature(entry.featureOffset).first);
    return out;
}

TEST(JapaneseMecabDictionaryTest, PrefixSearchAndRecords) {
    const std::vector<MecabKey> keys = {
        {"a", {{0, 0, 5, "A1"}}, std::nullopt},
        {"ab", {{0, 0, 1, "AB1"}, {1, 1, -7, "AB2"}, {0, 1, 3, "AB3"}}, std::nullopt},
        {"abc", {{0, 0, 1, "ABC"}}, std::nullopt},
        {"b", {{0, 0, 1, "B"}}, std::nullopt},
        // Claims 4 records from index 200: all past the token section.
        {"bad", {{0, 0, 1, "BAD"}}, 200u << 8 | 4},
    };
    JapaneseMecabDictionary::Lexicon lexicon(MappedFile::fromBytes(mecabLexiconBytes(keys, 2, 2)), "sys.dic");

    using Summary = std::vector<std::pair<int64_t, std::string>>;
    EXPECT_EQ(entrySummary(lexicon, lexicon.entries("xabcd", 1)),
              (Summary{{1, "A1"}, {2, "AB1"}, {2, "AB2"}, {2, "AB3"}, {3, "ABC"}}));
    EXPECT_EQ(entrySummary(lexicon, lexicon.entries("ab", 0)), (Summary{{1, "A1"}, {2, "AB1"}, {2, "AB2"}, {2, "AB3"}}));
    EXPECT_TRUE(lexicon.entries("bad", 0).size() == 1); // "b" only; "bad" points nowhere
    EXPECT_TRUE(lexicon.entries("zzz", 0).empty());
    EXPECT_TRUE(lexicon.entries("ab", 2).empty());
    EXPECT_TRUE(lexicon.entries("ab", 7).empty());

    const auto records = lexicon.entries("ab", 0);
    EXPECT_EQ(records[2].cost, -7);
    EXPECT_EQ(records[2].leftID, 1u);
    EXPECT_EQ(records[2].rightID, 1u);

    EXPECT_EQ(entrySummary(lexicon, lexicon.entriesForExactKey("ab")), (Summary{{2, "AB1"}, {2, "AB2"}, {2, "AB3"}}));
    EXPECT_TRUE(lexicon.entriesForExactKey("abcd").empty());
}

TEST(JapaneseMecabDictionaryTest, FeatureFields) {
    const std::vector<MecabKey> keys = {
        {"k", {{0, 0, 0, "名詞,*,ホン,extra"}, {0, 0, 0, "solo"}, {0, 0, 0, "a,,"}, {0, 0, 0, "x,\xFF\xFE,y"}},
         std::nullopt},
    };
    JapaneseMecabDictionary::Lexicon lexicon(MappedFile::fromBytes(mecabLexiconBytes(keys, 1, 1)), "sys.dic");
    const auto entries = lexicon.entries("k", 0);
    ASSERT_EQ(entries.size(), 4u);
    struct Row {
        int64_t offset;
        std::string first, second, third;
    };
    const Row rows[] = {
        {entries[0].featureOffset, "名詞", "", "ホン"},
        {entries[1].featureOffset, "solo", "", ""},
        {entries[2].featureOffset, "a", "", ""},
        {entries[3].featureOffset, "x", "\uFFFD\uFFFD", "y"},
        {entries[1].featureOffset + 2, "lo", "", ""},
        {-1, "", "", ""},
        {100000, "", "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.offset);
        const auto feature = lexicon.feature(row.offset);
        EXPECT_EQ(feature.first, row.first);
        EXPECT_EQ(feature.second, row.second);
        EXPECT_EQ(feature.third, row.third);
    }
}

TEST(JapaneseMecabDictionaryTest, FeatureWithoutTerminatorStopsAtSectionEnd) {
    std::string bytes = mecabLexiconBytes({{"k", {{0, 0, 0, "ab,c"}}, std::nullopt}}, 1, 1);
    bytes.back() = 'd'; // the last feature loses its 0 byte
    JapaneseMecabDictionary::Lexicon lexicon(MappedFile::fromBytes(bytes), "sys.dic");
    const auto feature = lexicon.feature(lexicon.entries("k", 0).at(0).featureOffset);
    EXPECT_EQ(feature.first, "ab");
    EXPECT_EQ(feature.second, "cd");
}

TEST(JapaneseMecabDictionaryTest, CharInfoAboveTheMapReadsUPlus0000) {
    const uint32_t nul = mecabCharInfo(1, 0, 1, true, false);
    const uint32_t last = mecabCharInfo(2, 1, 0, false, true);
    JapaneseMecabDictionary dictionary(
        JapaneseMecabDictionary::Lexicon(MappedFile::fromBytes(mecabLexiconBytes({{"k", {{0, 0, 0, "f"}}, {}}}, 1, 1)),
                                         "sys.dic"),
        JapaneseMecabDictionary::Lexicon(MappedFile::fromBytes(mecabLexiconBytes({{"k", {{0, 0, 0, "f"}}, {}}}, 1, 1)),
                                         "unk.dic"),
        MappedFile::fromBytes(mecabCharBinBytes({"DEFAULT", "名前\xFF"}, {{0, nul}, {0xFFFE, last}}, 7)),
        MappedFile::fromBytes(mecabMatrixBytes(1, 1, {-3})));
    EXPECT_EQ(dictionary.charInfo(0x1F600).word, nul);
    EXPECT_EQ(dictionary.charInfo(0xFFFF).word, nul);
    EXPECT_EQ(dictionary.charInfo(0xFFFE).word, last);
    EXPECT_EQ(dictionary.charInfo(U'a').word, 7u);
    EXPECT_EQ(dictionary.categoryNames(), (std::vector<std::string>{"DEFAULT", "名前\uFFFD"}));
    EXPECT_EQ(dictionary.matrixCost(0, 0), -3);
}

} // namespace
} // namespace DuzezorEduzu
