#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinReadingIndex.h"

#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu::MandarinReadingIndexTests {
namespace {

using Readings = std::vector<std::string>;

// The readings of a phrase as text, or nothing.
std::optional<Readings> indexPhrase(const MandarinReadingIndex &index, std::string_view key) {
    std::vector<uint32_t> ids = {7}; // appended to, never replaced
    if (!index.appendPhrase(key, ids)) {
        EXPECT_EQ(ids, std::vector<uint32_t>{7}) << key;
        return std::nullopt;
    }
    EXPECT_EQ(ids.front(), 7u) << key;
    Readings readings;
    for (std::size_t i = 1; i < ids.size(); ++i)
        readings.push_back(index.reading(ids[i]));
    return readings;
}

TEST(MandarinReadingIndexTest, FindsEveryPhraseByItsExactKey) {
    // Keys of 1 to 17 bytes, so every tail length of the key hash is taken, and phrases kept in their
    // slot beside ones too long for it (more than 12 bytes or 4 readings); "行行" and "行长" share
    // their first character, "空空" has no readings at all.
    MandarinPinyinDict::Phrases phrases;
    const std::vector<std::pair<std::string, Readings>> entries = {
        {"a", {"ā"}},
        {"ab", {"ā", "bā"}},
        {"abcdefg", {"x"}},
        {"abcdefgh", {"y"}},
        {"abcdefghi", {"z"}},
        {"你好", {"nǐ", "hǎo"}},
        {"行行", {"háng", "háng"}},
        {"行长", {"háng", "zhǎng"}},
        {"空空", {}},
        {"胡同儿你好", {"hú", "tòng", "ér", "nǐ", "hǎo"}},
        {"胡同儿你", {"hú", "tòng", "ér", "nǐ"}},
        {"abcdefghijkl", {"a", "b", "c", "d", "e"}},
        {"abcdefghijklm", {"a"}},
        {"e\u0301你", {"é", "nǐ"}}, // stored in NFC
    };
    for (const auto &[key, readings] : entries)
        phrases.insertOrAssign(key, readings);
    const MandarinReadingIndex index(MandarinPinyinDict(std::move(phrases), {}));

    for (const auto &[key, readings] : entries) {
        if (key == "e\u0301你")
            continue;
        EXPECT_EQ(indexPhrase(index, key), readings) << key;
    }
    EXPECT_EQ(indexPhrase(index, "é你"), (Readings{"é", "nǐ"}));
    // The key must already be canonical; prefixes, extensions and near misses are not phrases.
    for (const char *absent : {"e\u0301你", "", "abc", "abcdefgh ", "你", "你好好", "行", "长行", "b"})
        EXPECT_EQ(indexPhrase(index, absent), std::nullopt) << absent;
}

TEST(MandarinReadingIndexTest, ThePhraseFilterNeverHidesAPhrase) {
    MandarinPinyinDict::Phrases phrases;
    phrases.insertOrAssign("你好", {"nǐ", "hǎo"});
    phrases.insertOrAssign("胡同儿", {"hú", "tòng", "ér"});
    phrases.insertOrAssign("é你", {"é", "nǐ"});
    const MandarinReadingIndex index(MandarinPinyinDict(std::move(phrases), {}));
    EXPECT_TRUE(index.mayHavePhrase(U'你', U'好', 2));
    EXPECT_TRUE(index.mayHavePhrase(U'胡', U'同', 3));
    EXPECT_TRUE(index.mayHavePhrase(U'é', U'你', 2));
}

TEST(MandarinReadingIndexTest, SinglesByCodePoint) {
    const MandarinPinyinDict::Singles singles = {
        {U'行', {"xíng", "háng"}}, {U'好', {"hǎo"}}, {U'空', {}}, {0, {"líng"}}, {0x10FFFF, {"a"}},
    };
    const MandarinReadingIndex index(MandarinPinyinDict({}, singles));
    for (const auto &[codePoint, readings] : singles) {
        const MandarinReadingIndex::Single *single = index.findSingle(codePoint);
        ASSERT_NE(single, nullptr) << codePoint;
        EXPECT_EQ(single->readingCount, readings.size()) << codePoint;
        if (!readings.empty()) {
            EXPECT_EQ(index.reading(single->firstReading), readings.front()) << codePoint;
        }
    }
    EXPECT_EQ(index.findSingle(U'长'), nullptr);
    EXPECT_EQ(index.findSingle(1), nullptr);
}

TEST(MandarinReadingIndexTest, ReadingsAreParsedAndEncodedAsTheSyllableTablesSay) {
    MandarinPinyinDict::Phrases phrases;
    phrases.insertOrAssign("你好", {"nǐ", "hǎo"});
    phrases.insertOrAssign("好你", {"hǎo", "ni"}); // "ni" shares its base with "nǐ"
    const MandarinReadingIndex index(MandarinPinyinDict(std::move(phrases), {{U'乂', {"qq"}}}));
    std::vector<uint32_t> first, second;
    ASSERT_TRUE(index.appendPhrase("你好", first));
    ASSERT_TRUE(index.appendPhrase("好你", second));
    EXPECT_EQ(first[1], second[0]); // one number per distinct reading
    EXPECT_NE(first[0], second[1]);
    EXPECT_EQ(index.baseId(first[0]), index.baseId(second[1]));
    EXPECT_EQ(index.syllable(first[0]), MandarinPinyinNormalizer::normalize("nǐ"));
    EXPECT_EQ(index.syllable(second[1]), MandarinPinyinNormalizer::normalize("ni"));

    const uint32_t unreadable = index.findSingle(U'乂')->firstReading;
    for (const uint32_t id : {first[0], first[1], unreadable})
        for (const bool erhua : {false, true}) {
            for (int tone = 1; tone <= 5; ++tone) {
                const std::optional<std::string> *token = index.token(index.baseId(id), tone, erhua);
                ASSERT_NE(token, nullptr);
                EXPECT_EQ(*token, MandarinBopomofoMap::encode(index.syllable(id).base, tone, erhua))
                    << index.reading(id) << tone << erhua;
            }
            EXPECT_EQ(index.token(index.baseId(id), 0, erhua), nullptr);
            EXPECT_EQ(index.token(index.baseId(id), 6, erhua), nullptr);
        }
}

} // namespace
} // namespace DuzezorEduzu::MandarinReadingIndexTests
