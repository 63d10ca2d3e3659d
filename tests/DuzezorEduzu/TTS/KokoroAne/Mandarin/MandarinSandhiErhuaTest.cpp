#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinErhua.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhiPOS.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu::MandarinSandhiErhuaTests {
namespace {

using MandarinPinyinNormalizer::Syllable;

// "bu4 shi4" <-> syllables, so rows read like the pinyin they test.
std::vector<Syllable> sandhiSyllables(const std::string &text) {
    std::vector<Syllable> out;
    std::istringstream words(text);
    for (std::string word; words >> word;)
        out.push_back(Syllable{word.substr(0, word.size() - 1), word.back() - '0'});
    return out;
}

std::string sandhiText(const std::vector<Syllable> &syllables) {
    std::string out;
    for (const Syllable &s : syllables)
        out += (out.empty() ? "" : " ") + s.base + std::to_string(s.tone) + (s.erhua ? "r" : "");
    return out;
}

TEST(MandarinToneSandhiTest, BuYiAndThirdTones) {
    const std::pair<const char *, const char *> rows[] = {
        {"bu4 shi4", "bu2 shi4"},
        {"bu4 hao3", "bu4 hao3"},
        {"yi1 ge4", "yi2 ge4"},
        {"yi1 tian1", "yi4 tian1"},
        {"yi1 ge5", "yi1 ge5"},
        // "yi" reads the 4 that "bu" has before "bu" itself changes.
        {"yi1 bu4 shi4", "yi2 bu2 shi4"},
        {"shi4 bu4 shi4", "shi4 bu2 shi4"},
        {"ni3 hao3", "ni2 hao3"},
        {"wo3 hen3 hao3", "wo2 hen2 hao3"},
        {"hao3", "hao3"},
        {"hao3 ma5 ni3 hao3", "hao3 ma5 ni2 hao3"},
        {"", ""},
    };
    for (const auto &[input, expected] : rows) {
        std::vector<Syllable> syllables = sandhiSyllables(input);
        MandarinToneSandhi::apply(syllables);
        EXPECT_EQ(sandhiText(syllables), expected) << input;
    }
}

struct PosSandhiRow {
    const char *input;
    std::vector<MandarinToneSandhiPOS::WordRange> words;
    std::vector<std::string> tags;
    const char *expected;
};

TEST(MandarinToneSandhiPOSTest, WordsAndTagsGuideTheChanges) {
    const PosSandhiRow rows[] = {
        // A不A keeps its fourth tone.
        {"shi4 bu4 shi4", {{0, 1}, {1, 2}, {2, 3}}, {"v", "d", "v"}, "shi4 bu4 shi4"},
        {"bu4 shi4", {{0, 1}, {1, 2}}, {"d", "v"}, "bu2 shi4"},
        // A lone numeral "yi" keeps its tone; inside a longer word it changes.
        {"yi1 ge4", {{0, 1}, {1, 2}}, {"m", "q"}, "yi1 ge4"},
        {"yi1 ge4", {{0, 2}}, {"m"}, "yi2 ge4"},
        {"yi1 tian1", {{0, 1}, {1, 2}}, {"d", "n"}, "yi4 tian1"},
        // Within the second word first; across the boundary hen already reads 2.
        {"wo3 hen3 hao3", {{0, 1}, {1, 3}}, {"r", "d"}, "wo3 hen2 hao3"},
        {"ni3 hao3", {{0, 1}, {1, 2}}, {"r", "a"}, "ni2 hao3"},
        // An empty word does not join its neighbours.
        {"ni3 hao3", {{0, 1}, {1, 1}, {1, 2}}, {"r", "x", "a"}, "ni3 hao3"},
        {"hao3", {}, {}, "hao3"},
    };
    for (const PosSandhiRow &row : rows) {
        std::vector<Syllable> syllables = sandhiSyllables(row.input);
        MandarinToneSandhiPOS::apply(syllables, row.words, row.tags);
        EXPECT_EQ(sandhiText(syllables), row.expected) << row.input;
    }
}

TEST(MandarinToneSandhiPOSTest, RefusesBrokenWordListsWithoutChanges) {
    const PosSandhiRow rows[] = {
        {"bu4 shi4", {{0, 1}, {1, 2}}, {"d"}, "lists of different lengths"},
        {"bu4 shi4", {{0, 1}, {1, 3}}, {"d", "v"}, "a range past the syllables"},
        {"bu4 shi4", {{2, 1}}, {"d"}, "a reversed range"},
        {"bu4 shi4", {}, {}, "no word for two syllables"},
        {"bu4", {{0, 2}}, {"d"}, "a range past a single syllable"},
    };
    for (const PosSandhiRow &row : rows) {
        std::vector<Syllable> syllables = sandhiSyllables(row.input);
        EXPECT_THROW(MandarinToneSandhiPOS::apply(syllables, row.words, row.tags), std::invalid_argument)
            << row.expected;
        EXPECT_EQ(sandhiText(syllables), row.input) << row.expected;
    }
}

struct ErhuaSuffixRow {
    const char *word;
    const char *preceding;
    bool suffix;
};

TEST(MandarinErhuaTest, DecidesWhetherAFinalErColours) {
    const ErhuaSuffixRow rows[] = {
        {"花儿", "", false},   // a word of its own
        {"胡同儿", "", true},  // always r-coloured
        {"儿", "小院", true},  // judged as 小院儿
        {"儿", "", false},     // nothing to colour
        {"女兒", "", false},   // 兒 counts as 儿
        {"小女儿", "", false}, // the last two characters are 女儿
        {"婴幼儿", "", false}, // the last three characters
        {"一点儿", "", true},
        {"儿", "我的女", false}, // only two characters are looked back at: 的女儿 ends
                                 // in 女儿
        {"儿", "好", true},
        {"花", "", false},
        {"", "花", false},
    };
    for (const ErhuaSuffixRow &row : rows) {
        const std::vector<std::string_view> word = UnicodeUtf8::characters(row.word);
        const std::vector<std::string_view> preceding = UnicodeUtf8::characters(row.preceding);
        EXPECT_EQ(MandarinErhua::isSuffix(word, preceding), row.suffix) << row.preceding << "|" << row.word;
    }
}

TEST(MandarinErhuaTest, MergesSuffixesIntoTheSyllableBefore) {
    const auto suffixEr = [](int tone) { return Syllable{"er", tone, false, true}; };
    struct Row {
        std::vector<Syllable> input;
        const char *expected;
    };
    const Row rows[] = {
        {{{"hua", 1}, suffixEr(2)}, "hua1r"},
        {{{"er", 2}, suffixEr(2)}, "er2 er2"},   // after another "er": left
        {{suffixEr(2), {"hao", 3}}, "er2 hao3"}, // at the start: left
        {{{"hua", 1}, {"er", 2}}, "hua1 er2"},   // not marked as a suffix
        {{{"", 1}, suffixEr(2)}, "1 er2"},       // nothing to colour
        {{{"yi", 1}, {"dian", 3}, suffixEr(5), {"hua", 1}, suffixEr(2)}, "yi1 dian3r hua1r"},
        {{{"hua", 1}, suffixEr(2), suffixEr(2)}, "hua1r er2"}, // walked from the end
        {{suffixEr(2)}, "er2"},
    };
    for (const Row &row : rows) {
        std::vector<Syllable> syllables = row.input;
        MandarinErhua::merge(syllables);
        EXPECT_EQ(sandhiText(syllables), row.expected);
    }
}

} // namespace
} // namespace DuzezorEduzu::MandarinSandhiErhuaTests
