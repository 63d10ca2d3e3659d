#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace DuzezorEduzu::MandarinPinyinTokensTests {
namespace {

using MandarinPinyinNormalizer::Syllable;

struct PinyinEncodeRow {
    const char *base;
    int tone;
    bool erhua;
    std::optional<std::string> token;
};

TEST(MandarinBopomofoMapTest, EncodesSyllablesAsModelTokens) {
    const PinyinEncodeRow rows[] = {
        {"ni", 3, false, "ㄋㄧ3"},
        {"zhong", 1, false, "ㄓ中1"},
        {"shi", 4, false, "ㄕ十4"},
        {"zhi", 1, false, "ㄓ十1"}, // "zh" + "i", never "z" + "hi"
        {"ri", 4, false, "ㄖ十4"},
        {"si", 1, false, "ㄙㄭ1"},
        {"gui", 4, false, "ㄍ为4"},
        {"dun", 4, false, "ㄉ文4"},
        {"liu", 2, false, "ㄌ又2"},
        {"jue", 2, false, "ㄐ月2"},
        {"quan", 2, false, "ㄑ元2"},
        {"xun", 4, false, "ㄒ云4"},
        {"ju", 3, false, "ㄐㄩ3"},
        {"lv", 4, false, "ㄌㄩ4"},
        {"yi", 1, false, "ㄧ1"},
        {"yuan", 2, false, "元2"},
        {"wei", 4, false, "为4"},
        {"er", 2, false, "ㄦ2"},
        {"tong", 4, true, "ㄊ中ㄦ4"},
        {"m", 2, false, "ㄇ2"},
        {"ma", 0, false, "ㄇㄚ"},
        {"ma", 6, false, "ㄇㄚ"},
        {"ma", 5, false, "ㄇㄚ5"},
        {"ng", 2, false, std::nullopt},
        {"hm", 1, false, std::nullopt},
        {"yo", 1, false, std::nullopt},
        {"lue", 4, false, std::nullopt},
        {"", 1, false, std::nullopt},
        {"Ni", 3, false, std::nullopt},
        {"lü", 4, false, std::nullopt}, // the base spells ü as v
        {"ju\u0308", 3, false, std::nullopt},
    };
    for (const PinyinEncodeRow &row : rows)
        EXPECT_EQ(MandarinBopomofoMap::encode(row.base, row.tone, row.erhua), row.token)
            << row.base << " " << row.tone;
}

TEST(MandarinBopomofoMapTest, TablesHoldTheModelAlphabet) {
    EXPECT_EQ(MandarinBopomofoMap::initials().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::initialMap().size(), 21u);
    EXPECT_EQ(MandarinBopomofoMap::finalMap().size(), 38u);
    EXPECT_EQ(MandarinBopomofoMap::allowedPunctuation().size(), 15u);
    for (const std::string &initial : MandarinBopomofoMap::initials())
        EXPECT_TRUE(MandarinBopomofoMap::initialMap().contains(initial)) << initial;
    EXPECT_TRUE(MandarinBopomofoMap::allowedPunctuation().contains("…"));
    EXPECT_TRUE(MandarinBopomofoMap::allowedPunctuation().contains(" "));
    EXPECT_FALSE(MandarinBopomofoMap::allowedPunctuation().contains("，"));
}

TEST(MandarinPinyinNormalizerTest, ToneMarksBecomeTones) {
    const std::pair<const char *, Syllable> rows[] = {
        {"nǚ", {"nv", 3}},
        {"lü", {"lv", 5}}, // "ü" alone carries no tone
        {"ma", {"ma", 5}},
        {"zho\u0304ng", {"zhong", 1}}, // combining macron
        {"nu\u0308\u030c", {"nv", 3}},
        {"Nǐ", {"Ni", 3}}, // capitals stay
        {"ńg", {"ng", 2}},
        {"ḿ", {"m", 2}},
        {"àá", {"aa", 2}}, // a later mark wins
        {"xiě 2", {"xie 2", 3}},
    };
    for (const auto &[text, expected] : rows) {
        const Syllable got = MandarinPinyinNormalizer::normalize(text);
        EXPECT_EQ(got, expected) << text << " -> " << got.base << got.tone;
        EXPECT_FALSE(got.erhua);
        EXPECT_FALSE(got.isErhuaSuffix);
    }
    // Kept capitals make the syllable unwritable.
    EXPECT_EQ(MandarinBopomofoMap::encode(MandarinPinyinNormalizer::normalize("Nǐ").base, 3, false),
              std::nullopt);
}

TEST(MandarinPinyinNormalizerTest, DigitFormsParseOrGiveNothing) {
    const std::pair<const char *, std::optional<Syllable>> rows[] = {
        {"zi4", Syllable{"zi", 4}},
        {"Lü3", Syllable{"lv", 3}},
        {"LU\u03085", Syllable{"lv", 5}},
        {"Zhong1", Syllable{"zhong", 1}},
        {"zhōng1", std::nullopt},
        {"zhong", std::nullopt},
        {"zhong6", std::nullopt},
        {"zhong0", std::nullopt},
        {"4", std::nullopt},
        {"", std::nullopt},
        {"zhong١", std::nullopt}, // only ASCII tone digits
        {"zh-ong1", std::nullopt},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(MandarinPinyinNormalizer::parseDigitForm(text), expected) << text;
}

TEST(MandarinPinyinNormalizerTest, SyllablesCompareAllFieldsAndBasesCanonically) {
    EXPECT_EQ((Syllable{"l\u00fc", 3}), (Syllable{"lu\u0308", 3}));
    EXPECT_NE((Syllable{"ma", 3}), (Syllable{"ma", 2}));
    EXPECT_NE((Syllable{"ma", 3, true}), (Syllable{"ma", 3, false}));
    EXPECT_NE((Syllable{"er", 2, false, true}), (Syllable{"er", 2, false, false}));
}

} // namespace
} // namespace DuzezorEduzu::MandarinPinyinTokensTests
