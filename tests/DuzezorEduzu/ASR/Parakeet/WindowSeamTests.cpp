// The word-piece rules that join one sliding window to the transcript before it.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"

#include <gtest/gtest.h>

namespace window_seam_test {

using DuzezorEduzu::AsrManager;
using Pieces = std::vector<std::string>;

const std::string M = "\xE2\x96\x81";  // word-start marker
const std::string RQ = "\xE2\x80\x99"; // right single quotation mark

TEST(WindowSeamWordTest, WordCore) {
    const struct {
        Pieces pieces;
        std::string core;
    } cases[] = {
        {{M + "Don", RQ, "t"}, "don't"},
        {{M + "Hello", ","}, "hello"},
        {{" \xC2\xABHi\xC2\xBB", "!"}, "hi"},
        {{M + "\xC3\x87"
              "a"},
         "\xC3\xA7"
         "a"},
        {{M + "rock", "-", "n"}, "rock-n"},
        {{M, "."}, ""},
        {{}, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AsrManager::wordCore(c.pieces), c.core) << ::testing::PrintToString(c.pieces);
}

TEST(WindowSeamWordTest, PieceKinds) {
    const struct {
        std::string piece;
        bool punctuation;
    } punctuationCases[] = {
        {".", true},
        {M + ".", true},
        {M + " , ", true},
        {RQ, true},
        {"-", true},
        {"a.", false},
        {M, false},
        {"", false},
        // After the first marker is dropped, the second is a symbol, not punctuation.
        {M + M + ".", false},
        {M + "the", false},
        {"\t", false},
    };
    for (const auto &c : punctuationCases)
        EXPECT_EQ(AsrManager::isPunctuationPiece(c.piece), c.punctuation) << c.piece;

    const struct {
        Pieces pieces;
        int at;
        bool starts;
    } startCases[] = {
        {{M + "the"}, 0, true},
        {{" the"}, 0, true},
        {{"the"}, 0, false},
        {{M + "."}, 0, false},
        {{M + RQ, "s"}, 0, true}, // a marked joiner opening an unmarked word
                                  // piece
        {{M + "-", M + "x"}, 0, false},
        {{M + "'"}, 0, false},
        {{M + "'", "."}, 0, false},
    };
    for (const auto &c : startCases)
        EXPECT_EQ(AsrManager::startsWordPiece(c.pieces, c.at), c.starts)
            << ::testing::PrintToString(c.pieces);
}

TEST(WindowSeamWordTest, TrailingWordStartAndExtent) {
    EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "the", M + "cat", M + "sat"}), 2);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "the", " cat", "s"}), 1);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "the", M + "."}), 1); // a final full stop counts
    EXPECT_EQ(AsrManager::trailingWordStartIndex({M + "the", "re"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({"a", "b"}), std::nullopt);
    EXPECT_EQ(AsrManager::trailingWordStartIndex({}), std::nullopt);

    const struct {
        Pieces pieces;
        int from;
        int end;
    } extentCases[] = {
        {{M + "Don", RQ, "t", M + "x"}, 0, 3},
        {{M + "rock", "-", "n", "-", "roll", M + "x"}, 0, 5},
        {{M + "well", ",", M + "x"}, 0, 1},
        {{M + "a", "-", M + "b"}, 0, 1}, // a joiner before a marked piece ends the word
        {{M + "a", "'"}, 0, 1},
        {{M + "a", "", "b"}, 0, 3},
        {{M + "a", "b", "c"}, 0, 3},
        {{M + "a", M + "b", "c"}, 1, 3},
    };
    for (const auto &c : extentCases)
        EXPECT_EQ(AsrManager::wordExtent(c.pieces, c.from), c.end) << ::testing::PrintToString(c.pieces);
}

TEST(WindowSeamWordTest, WordsAndFirstWord) {
    using Words = std::vector<AsrManager::SeamWord>;
    const Pieces pieces{M + "the", M + ".", M + "cat", "s"};
    EXPECT_EQ(AsrManager::words(pieces, {1, 2, 3, 4}, 4), (Words{{"the", 1}, {"cats", 3}}));
    // The limit cuts the last word short; so does a shorter frame list.
    EXPECT_EQ(AsrManager::words(pieces, {1, 2, 3, 4}, 3), (Words{{"the", 1}, {"cat", 3}}));
    EXPECT_EQ(AsrManager::words(pieces, {1, 2, 3}, 9), (Words{{"the", 1}, {"cat", 3}}));
    EXPECT_EQ(AsrManager::words(pieces, {1, 2, 3, 4}, 0), Words{});
    // A marked blank piece starts a word whose core is empty; it stays.
    EXPECT_EQ(AsrManager::words({M + "the", M + " ", M + "cat"}, {0, 1, 2}, 3),
              (Words{{"the", 0}, {"", 1}, {"cat", 2}}));

    EXPECT_EQ(AsrManager::firstWordPieces(Pieces{".", M + "Don", RQ, "t", M + "x"}),
              (Pieces{M + "Don", RQ, "t"}));
    EXPECT_EQ(AsrManager::firstWordPieces(Pieces{".", ","}), Pieces{});
}

// Token ids of the seam rows.
enum : int { the = 1, cat, sat, on, we, under, stand, it, Sat, dot };

std::string pieceOf(int token) {
    switch (token) {
    case the:
        return M + "the";
    case cat:
        return M + "cat";
    case sat:
        return M + "sat";
    case on:
        return M + "on";
    case we:
        return M + "we";
    case under:
        return M + "under";
    case stand:
        return "stand";
    case it:
        return M + "it";
    case Sat:
        return M + "Sat";
    case dot:
        return ".";
    default:
        return "";
    }
}

Pieces piecesOf(const std::vector<int> &tokens) {
    Pieces pieces;
    for (int token : tokens)
        pieces.push_back(pieceOf(token));
    return pieces;
}

AsrManager::FinalWindowSeam seamOf(std::vector<int> previous, std::vector<int> previousFrames,
                                   int trailingStart, std::vector<int> current,
                                   std::vector<int> currentFrames, std::vector<int> suppressed = {},
                                   std::vector<int> suppressedFrames = {}) {
    AsrManager::FinalWindowSeam seam;
    seam.previousPieces = piecesOf(previous);
    seam.currentPieces = piecesOf(current);
    seam.suppressedPieces = piecesOf(suppressed);
    seam.previousTokens = std::move(previous);
    seam.previousTimestamps = std::move(previousFrames);
    seam.trailingWordStart = trailingStart;
    seam.currentTokens = std::move(current);
    seam.currentTimestamps = std::move(currentFrames);
    seam.suppressedTimestamps = std::move(suppressedFrames);
    return seam;
}

TEST(WindowSeamReconcileTest, DecidesWhichVersionOfTheTrailingWordToKeep) {
    using Decision = AsrManager::SeamDecision;
    const struct {
        const char *what;
        AsrManager::FinalWindowSeam seam;
        Decision expected;
    } cases[] = {
        {"the current copy of a kept trailing word is removed",
         seamOf({the, cat, sat}, {100, 110, 120}, 2, {sat, on}, {120, 130}),
         {0, 1}},
        {"a longer word beginning with the trailing one replaces it",
         seamOf({we, under}, {200, 210}, 1, {under, stand, it}, {210, 214, 225}),
         {1, 0}},
        {"a window within the previous frames never replaces the trailing word",
         seamOf({we, under}, {200, 210}, 1, {under, stand}, {210, 214}),
         {0, 0}},
        {"a leading fragment at or after the seam keeps the trailing word",
         seamOf({we, under}, {200, 210}, 1, {stand, it}, {211, 222}),
         {0, 1}},
        {"a leading fragment before the seam and a near new word replace it",
         seamOf({we, under}, {200, 210}, 1, {stand, it, on}, {205, 212, 230}),
         {1, 1}},
        {"earlier words repeated at their frames are skipped",
         seamOf({the, cat, sat}, {100, 110, 120}, 2, {cat, sat, on}, {111, 121, 130}),
         {0, 2}},
        {"punctuation after a kept trailing word goes with its copy",
         seamOf({the, cat, sat, dot}, {100, 110, 120, 122}, 2, {sat, dot, on}, {120, 122, 130}),
         {0, 2}},
        {"a copy of the same word with another id is removed by its core",
         seamOf({the, cat, sat}, {100, 110, 120}, 2, {Sat, on}, {120, 130}),
         {0, 1}},
        {"a suppressed copy keeps the current one",
         seamOf({the, cat, sat}, {100, 110, 120}, 2, {Sat, on}, {120, 130}, {sat}, {118}),
         {0, 0}},
        {"guard: no trailing start", seamOf({the, cat, sat}, {100, 110, 120}, 0, {sat}, {120}), {0, 0}},
        {"guard: start past the end", seamOf({the, cat, sat}, {100, 110, 120}, 3, {sat}, {120}), {0, 0}},
        {"guard: frames missing", seamOf({the, cat, sat}, {100, 110}, 2, {sat}, {120}), {0, 0}},
        {"guard: current frames missing",
         seamOf({the, cat, sat}, {100, 110, 120}, 2, {sat, on}, {120}),
         {0, 0}},
        {"guard: nothing current", seamOf({the, cat, sat}, {100, 110, 120}, 2, {}, {}), {0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AsrManager::reconcileFinalWindowSeam(c.seam), c.expected) << c.what;
}

} // namespace window_seam_test
