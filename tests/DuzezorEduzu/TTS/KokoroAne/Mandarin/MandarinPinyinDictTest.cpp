#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"

#include "tests/support/MandarinAssetBytes.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace DuzezorEduzu::MandarinPinyinDictTests {
namespace {

using namespace MandarinAssetBytes;
using Readings = std::vector<std::string>;

// The name carried by the LoadError the parse throws, or "" when it succeeds.
template <typename Parse> std::string dictFailure(Parse &&parse, const Bytes &bytes) {
    try {
        parse(bytes);
    } catch (const MandarinPinyinDict::LoadError &error) {
        EXPECT_EQ(std::string(error.what()), "Mandarin G2P dict " + error.name() + " is truncated");
        return error.name();
    }
    return "";
}

std::string singlesFailure(const Bytes &bytes) {
    return dictFailure([](const Bytes &b) { MandarinPinyinDict::parseSingles(b); }, bytes);
}
std::string phrasesFailure(const Bytes &bytes) {
    return dictFailure([](const Bytes &b) { MandarinPinyinDict::parsePhrases(b); }, bytes);
}

TEST(MandarinPinyinDictTest, ParsesBothFilesAndTheLaterRecordWins) {
    Bytes singles;
    appendSingle(singles, U'行', {"xíng", "háng"});
    appendSingle(singles, U'好', {"hǎo"});
    appendSingle(singles, 0xFFFFFFFF, {}); // code points are not checked; no readings is an empty list
    appendSingle(singles, U'好', {"hào", ""});
    const MandarinPinyinDict::Singles parsedSingles = MandarinPinyinDict::parseSingles(singles);
    EXPECT_EQ(parsedSingles.size(), 3u);
    EXPECT_EQ(parsedSingles.at(U'行'), (Readings{"xíng", "háng"}));
    EXPECT_EQ(parsedSingles.at(U'好'), (Readings{"hào", ""}));
    EXPECT_TRUE(parsedSingles.at(0xFFFFFFFF).empty());

    Bytes phrases;
    appendPhrase(phrases, "银行", {"yín", "háng"});
    appendPhrase(phrases, "你好", {"nǐ", "hǎo"});
    appendPhrase(phrases, "银行", {"yín", "xíng"});
    const MandarinPinyinDict::Phrases parsedPhrases = MandarinPinyinDict::parsePhrases(phrases);
    EXPECT_EQ(parsedPhrases.size(), 2u);
    ASSERT_NE(parsedPhrases.find("银行"), nullptr);
    EXPECT_EQ(*parsedPhrases.find("银行"), (Readings{"yín", "xíng"}));
}

TEST(MandarinPinyinDictTest, EmptyFilesGiveEmptyMapsAndAPhraseLengthOfOne) {
    EXPECT_TRUE(MandarinPinyinDict::parseSingles({}).empty());
    EXPECT_TRUE(MandarinPinyinDict::parsePhrases({}).empty());
    const MandarinPinyinDict dict({}, {});
    EXPECT_EQ(dict.maxPhraseCharCount(), 1u);
}

TEST(MandarinPinyinDictTest, PhraseLengthCountsCharactersNotBytesOrScalars) {
    Bytes phrases;
    appendPhrase(phrases, "胡同儿", {"hú", "tòng", "ér"}); // 9 bytes, 3 characters
    appendPhrase(phrases, "e\u0301e\u0301", {"a", "b"});   // 4 scalars, 2 characters
    const MandarinPinyinDict dict(MandarinPinyinDict::parsePhrases(phrases), {});
    EXPECT_EQ(dict.maxPhraseCharCount(), 3u);
}

TEST(MandarinPinyinDictTest, CutFilesNameTheirPart) {
    Bytes oneSingle;
    appendSingle(oneSingle, U'好', {"hǎo", "hào"});
    Bytes onePhrase;
    appendPhrase(onePhrase, "你好", {"nǐ", "hǎo"});
    const auto cut = [](const Bytes &bytes, std::size_t size) {
        return Bytes(bytes.begin(), bytes.begin() + size);
    };
    // Record layouts: singles 4 + 1 + (1 + 4) + (1 + 4); phrases 2 + 6 + 1 + (1 + 3) + (1 + 4).
    const std::pair<Bytes, std::string> singlesCases[] = {
        {cut(oneSingle, 1), "singles"},
        {cut(oneSingle, 4), "singles"},
        {cut(oneSingle, 5), "singles pinyin"},          // count says 2, no length byte
        {cut(oneSingle, 8), "singles pinyin payload"},  // text cut short
        {cut(oneSingle, 10), "singles pinyin"},         // second length byte missing
        {cut(oneSingle, 14), "singles pinyin payload"}, // last byte missing
    };
    for (const auto &[bytes, name] : singlesCases)
        EXPECT_EQ(singlesFailure(bytes), name) << bytes.size() << " bytes";
    const std::pair<Bytes, std::string> phrasesCases[] = {
        {cut(onePhrase, 1), "phrases"},
        {cut(onePhrase, 2), "phrases"},
        {cut(onePhrase, 3), "phrases payload"},
        {cut(onePhrase, 8), "phrases payload"}, // the key runs to the very last byte
        {cut(onePhrase, 9), "phrases pinyin"},
        {cut(onePhrase, 12), "phrases pinyin payload"},
        {cut(onePhrase, 13), "phrases pinyin"},
        {cut(onePhrase, 17), "phrases pinyin payload"},
    };
    for (const auto &[bytes, name] : phrasesCases)
        EXPECT_EQ(phrasesFailure(bytes), name) << bytes.size() << " bytes";
    EXPECT_EQ(singlesFailure(oneSingle), "");
    EXPECT_EQ(phrasesFailure(onePhrase), "");
}

TEST(MandarinPinyinDictTest, IllFormedUtf8FailsTheWholeFile) {
    const std::string overlong = "\xC0\xAF";
    const std::string surrogate = "\xED\xA0\x80";
    Bytes singles;
    appendSingle(singles, U'好', {"hǎo"});
    appendSingle(singles, U'行', {"x" + overlong});
    EXPECT_EQ(singlesFailure(singles), "singles pinyin utf8");
    Bytes badKey;
    appendPhrase(badKey, "你好", {"nǐ", "hǎo"});
    appendPhrase(badKey, "你" + surrogate, {"nǐ", "a"});
    EXPECT_EQ(phrasesFailure(badKey), "phrases utf8");
    Bytes badReading;
    appendPhrase(badReading, "你好", {"nǐ", "h\xFF"});
    EXPECT_EQ(phrasesFailure(badReading), "phrases pinyin utf8");
}

TEST(MandarinPinyinDictTest, LoadReadsSinglesBeforeOpeningPhrases) {
    test_support::TempFolder folder("pinyin-dict");
    const std::filesystem::path singlesFile = folder.path() / "pinyin_single.bin";
    const std::filesystem::path phrasesFile = folder.path() / "pinyin_phrases.bin";
    // A bad singles file is reported even though the phrases file is missing.
    writeBytes(singlesFile, Bytes{1, 2});
    try {
        MandarinPinyinDict::load(singlesFile, phrasesFile);
        ADD_FAILURE() << "loaded";
    } catch (const MandarinPinyinDict::LoadError &error) {
        EXPECT_EQ(error.name(), "singles");
    }
    Bytes singles;
    appendSingle(singles, U'好', {"hǎo"});
    writeBytes(singlesFile, singles);
    EXPECT_THROW(MandarinPinyinDict::load(singlesFile, phrasesFile), std::filesystem::filesystem_error);
    Bytes phrases;
    appendPhrase(phrases, "你好", {"nǐ", "hǎo"});
    writeBytes(phrasesFile, phrases);
    const MandarinPinyinDict dict = MandarinPinyinDict::load(singlesFile, phrasesFile);
    EXPECT_EQ(dict.singles().at(U'好'), Readings{"hǎo"});
    EXPECT_EQ(dict.maxPhraseCharCount(), 2u);
}

} // namespace
} // namespace DuzezorEduzu::MandarinPinyinDictTests
