#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoPreTokenizer.h"

#include <gtest/gtest.h>

#include <random>

namespace DuzezorEduzu {
namespace {

namespace UnicodeText = platform::text::UnicodeText;

// The runs are cut where the pattern's \s matches: the two must agree on every code point.
TEST(ChatterboxNanoPreTokenizerTest, BlanksAreThePatternsWhiteSpace) {
    icu::UnicodeString all;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all.append(c);
    std::vector<int32_t> byPattern, byCut;
    for (const auto &[start, end] : UnicodeText::Regex(u"\\s").matches(all))
        byPattern.push_back(start);
    for (int32_t i = 0; i < all.length(); i = all.moveIndex32(i, 1))
        if (UnicodeText::isRegexSpace(all.char32At(i)))
            byCut.push_back(i);
    EXPECT_EQ(byCut, byPattern);
    EXPECT_GE(byCut.size(), 20u);
}

std::string described(const icu::UnicodeString &text) {
    std::string out;
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
        const UChar32 c = text.char32At(i);
        if (c >= 0x21 && c < 0x7F)
            out += static_cast<char>(c);
        else
            out += "<" + std::to_string(c) + ">";
    }
    return out;
}

// The pieces are the pattern's own matches over the whole text, and together they cover it: ordinary
// sentences, and random texts dense with runs of every kind of blank next to letters, digits,
// apostrophes and punctuation.
TEST(ChatterboxNanoPreTokenizerTest, PiecesAreThePatternsMatches) {
    const ChatterboxNanoPreTokenizer splitter;
    std::vector<icu::UnicodeString> texts;
    for (const char *sentence : {"Hello world.", "  leading blanks", "trailing blanks   ",
                                 "two  spaces and\ta tab", "line\n\nbreaks\r\n", "it's   we'll\t\t'd  12  34",
                                 "  \u00e9t\u00e9  \u3000\u3000\u65e5\u672c  !!  ?", "", " ", "  ", "\n",
                                 "a \n b", "x  ", "  's", "\u00a0\u00a0word\u2028\u2029end"})
        texts.push_back(UnicodeText::fromUtf8(sentence));
    const std::vector<UChar32> alphabet = {
        ' ',    ' ',    ' ',    '\t',    '\n',   '\r',   0x0B,   0x0C,   0x08,   0x0E,   0x1C,   0x1F, 0x85,
        0xA0,   0x1680, 0x2000, 0x200A,  0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0x200B, 0x180E, 'a',  'Z',
        's',    't',    'l',    'd',     'm',    'r',    'e',    'v',    '\'',   '\'',   '0',    '7',  0x0663,
        0x00E9, 0x0301, 0x65E5, 0x1F600, '.',    ',',    '!',    '-',    '_',    0xFFFD};
    std::mt19937 rng(130);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::uniform_int_distribution<int> length(0, 40), coin(0, 3);
    for (int n = 0; n < 4000; ++n) {
        icu::UnicodeString text;
        for (int k = length(rng); k > 0; --k) {
            // Blanks in runs, so that runs of two, three and more are common.
            const UChar32 c = alphabet[pick(rng)];
            for (int repeat = coin(rng) == 0 ? coin(rng) + 1 : 1; repeat > 0; --repeat)
                text.append(c);
        }
        texts.push_back(text);
    }
    for (const icu::UnicodeString &text : texts) {
        const auto pieces = splitter.pieces(text);
        ASSERT_EQ(pieces, splitter.pattern().matches(text)) << described(text);
        int32_t covered = 0;
        for (const auto &[start, end] : pieces) {
            ASSERT_EQ(start, covered) << described(text);
            covered = end;
        }
        ASSERT_EQ(covered, text.length()) << described(text);
    }
}

} // namespace
} // namespace DuzezorEduzu
