#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

using ChunkList = std::vector<std::string>;

std::size_t chunkerScalarCount(const std::string &utf8) {
    std::size_t count = 0;
    for (unsigned char byte : utf8)
        count += (byte & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

TEST(PhonemeChunkerTest, CutsAfterSpacesAndMarks) {
    struct ChunkerRow {
        const char *text;
        int limit;
        ChunkList expected;
    };
    const ChunkerRow rows[] = {
        {"hello world again", 10, {"hello", "world", "again"}},
        {"abcdefghijklmnop", 5, {"abcde", "fghij", "klmno", "p"}},
        {"one, two three", 8, {"one,", "two", "three"}},
        {"word.word", 5, {"word.", "word"}},
        {"  a b", 3, {"a b"}},
        {"ab cd", 2, {"ab", "cd"}},
        {"   ", 1, {}},
        {"   ", 10, {}},
        {"\t\n ", 2, {}},
        {"", 5, {}},
        {"a b\tc", 1, {"a", "b", "c"}},
        {"  hi  ", 10, {"hi"}},
        {"wait\u2026 now\u2014then", 6, {"wait\u2026", "now\u2014", "then"}},
        {"a\u00a0b c d", 3, {"a", "b", "c d"}},
        {"x   y z", 4, {"x", "y z"}},
    };
    for (const ChunkerRow &row : rows)
        EXPECT_EQ(
            PhonemeChunker::chunk(row.text, row.limit, PhonemeChunker::defaultBoundaryPunctuation(), true),
            row.expected)
            << "'" << row.text << "' limit " << row.limit;
}

TEST(PhonemeChunkerTest, NoPunctuationMeansSpacesOnly) {
    EXPECT_EQ(PhonemeChunker::chunk("word.word", 5, {}, true), (ChunkList{"word.", "word"}));
    EXPECT_EQ(PhonemeChunker::chunk("ab.cdef", 5, {}, true), (ChunkList{"ab.cd", "ef"}));
    EXPECT_EQ(PhonemeChunker::chunk("ab.cdef", 5, PhonemeChunker::defaultBoundaryPunctuation(), true),
              (ChunkList{"ab.", "cdef"}));
}

TEST(PhonemeChunkerTest, UnitsAreScalarsOrCharacters) {
    const std::string accented = "e\u0301";
    EXPECT_EQ(PhonemeChunker::chunk(accented, 1, PhonemeChunker::defaultBoundaryPunctuation(), false),
              (ChunkList{accented}));
    EXPECT_EQ(PhonemeChunker::chunk(accented, 1, PhonemeChunker::defaultBoundaryPunctuation(), true),
              (ChunkList{"e", "\u0301"}));
    // Three characters of five scalars: fits in characters, not in scalars.
    const std::string word = "e\u0301a\u0301b";
    EXPECT_EQ(PhonemeChunker::chunk(word, 3, {}, false), (ChunkList{word}));
    EXPECT_EQ(PhonemeChunker::chunk(word, 3, {}, true), (ChunkList{"e\u0301a", "\u0301b"}));
}

TEST(PhonemeChunkerTest, PiecesRespectTheLimitAndKeepInnerText) {
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += (i % 7 == 0 ? "ðə, " : "kæt ");
    const ChunkList pieces =
        PhonemeChunker::chunk(text, 37, PhonemeChunker::defaultBoundaryPunctuation(), true);
    std::string rejoined;
    for (const std::string &piece : pieces) {
        EXPECT_LE(chunkerScalarCount(piece), 37u) << piece;
        EXPECT_FALSE(piece.empty());
        EXPECT_NE(piece.front(), ' ');
        EXPECT_NE(piece.back(), ' ');
        rejoined += (rejoined.empty() ? "" : " ") + piece;
    }
    EXPECT_EQ(rejoined + " ", text);
}

TEST(PhonemeChunkerTest, LimitBelowOneIsRefused) {
    EXPECT_THROW(PhonemeChunker::chunk("abc", 0, {}, true), std::invalid_argument);
    EXPECT_THROW(PhonemeChunker::chunk("", -1, {}, false), std::invalid_argument);
}

} // namespace
} // namespace DuzezorEduzu
