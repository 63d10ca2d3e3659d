#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

using Chunks = std::vector<std::string>;

// A sentence of exactly n characters ending in a period: "Aaaa…a."
std::string sentenceOf(std::size_t n) {
    return "A" + std::string(n - 2, 'a') + ".";
}

TEST(Supertonic3Chunker, EmptyAndBlankTextsGiveNoChunks) {
    EXPECT_TRUE(Supertonic3TextChunker::chunk("", 70).empty());
    EXPECT_TRUE(Supertonic3TextChunker::chunk(" \n\t\n ", 70).empty());
}

TEST(Supertonic3Chunker, ParagraphsAreKeptWholeAndNeverJoined) {
    EXPECT_EQ(Supertonic3TextChunker::chunk("  One. Two!\nThree?  ", 70), (Chunks{"One. Two!\nThree?"}));
    EXPECT_EQ(Supertonic3TextChunker::chunk("First.\n \t\nSecond.\n\n\n\nThird", 70),
              (Chunks{"First.", "Second.", "Third"}));
    EXPECT_EQ(Supertonic3TextChunker::chunk("a\r\n\r\nb", 70), (Chunks{"a", "b"}));
}

TEST(Supertonic3Chunker, SentencesPackUpToTheLimit) {
    struct Case {
        std::size_t a, b, c;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {{30, 39, 10, {70, 10}}, {30, 40, 10, {30, 51}}};
    for (const auto &c : cases) {
        const std::string text = sentenceOf(c.a) + " " + sentenceOf(c.b) + " " + sentenceOf(c.c);
        std::vector<std::size_t> lengths;
        for (const auto &chunk : Supertonic3TextChunker::chunk(text, 70))
            lengths.push_back(chunk.size());
        EXPECT_EQ(lengths, c.lengths) << c.b;
    }
}

TEST(Supertonic3Chunker, AbbreviationsAndDecimalsAreNoSentenceEnds) {
    const std::string doctor = "Dr. Smith met the patient today in the morning.";
    const std::string rest = "It went well and everyone was happy about it after all.";
    EXPECT_EQ(Supertonic3TextChunker::chunk(doctor + " " + rest, 60), (Chunks{doctor, rest}));

    // A sentence whose last word is an abbreviation stays with the next one; the pair then splits at a comma.
    EXPECT_EQ(
        Supertonic3TextChunker::chunk("We sell apples, pears etc. More fruit comes soon, very soon.", 35),
        (Chunks{"We sell apples", "pears etc. More fruit comes soon", "very soon."}));
    EXPECT_EQ(Supertonic3TextChunker::chunk("Pi is 3.14 today. Tomorrow it is still 3.14 exactly.", 40),
              (Chunks{"Pi is 3.14 today.", "Tomorrow it is still 3.14 exactly."}));
}

TEST(Supertonic3Chunker, CommasAtSeamsAreDroppedAndEmptyPiecesSkipped) {
    EXPECT_EQ(Supertonic3TextChunker::chunk("alpha beta, gamma delta, epsilon zeta, eta theta iota", 30),
              (Chunks{"alpha beta, gamma delta", "epsilon zeta, eta theta iota"}));
    EXPECT_EQ(Supertonic3TextChunker::chunk("one,, two,,, three four five six seven", 20),
              (Chunks{"one, two", "three four five six", "seven"}));
}

TEST(Supertonic3Chunker, AWordLongerThanTheLimitStaysWhole) {
    const std::string word(25, 'x');
    EXPECT_EQ(Supertonic3TextChunker::chunk("go " + word + " now", 10), (Chunks{"go", word, "now"}));
}

TEST(Supertonic3Chunker, LengthsCountCharactersNotBytes) {
    // Ten characters written with combining accents: 20 scalars, 30 bytes.
    std::string accented;
    for (int i = 0; i < 10; ++i)
        accented += "e\u0301";
    EXPECT_EQ(Supertonic3TextChunker::chunk(accented + " " + accented, 21),
              (Chunks{accented + " " + accented}));
    EXPECT_EQ(Supertonic3TextChunker::chunk(accented + " " + accented, 20), (Chunks{accented, accented}));
}

} // namespace
} // namespace DuzezorEduzu
