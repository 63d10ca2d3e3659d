#include "DuzezorEduzu/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"

#include "tests/support/SentencePieceModelWriter.h"

#include <gtest/gtest.h>

#include <cmath>

namespace DuzezorEduzu {
namespace {

using test_support::appendProtoBytes;
using test_support::appendProtoFloat;
using test_support::appendProtoVarint;
using test_support::sentencePieceModelBytes;
using ParseCase = SentencePieceProto::ParseError::Case;

SentencePieceTokenizer
sentencePieceTokenizerOf(const std::vector<test_support::SentencePieceModelPiece> &pieces) {
    const auto bytes = sentencePieceModelBytes(pieces);
    return SentencePieceTokenizer(bytes);
}

std::optional<ParseCase> sentencePieceParseFailure(const std::vector<uint8_t> &bytes) {
    try {
        SentencePieceTokenizer tokenizer(bytes);
    } catch (const SentencePieceProto::ParseError &error) {
        return error.errorCase();
    }
    return std::nullopt;
}

TEST(SentencePieceTokenizer, EncodesThroughTheLattice) {
    const auto tokenizer = sentencePieceTokenizerOf({
        {"\u2581", -2.0f},  // 0
        {"ab", -1.0f},      // 1
        {"\u2581a", -1.5f}, // 2
        {"b", -1.5f},       // 3
        {"<0xC3>", -5.0f},  // 4
        {"<0xA9>", -5.0f},  // 5
        {"x", -1.0f},       // 6
    });
    EXPECT_EQ(tokenizer.maxPieceLength(), 6);
    EXPECT_EQ(tokenizer.unknownScore(), -15.0f);
    EXPECT_EQ(tokenizer.byteToId(0xC3), 4);
    EXPECT_EQ(tokenizer.byteToId(0x0A), std::nullopt);

    struct SentencePieceEncodeCase {
        const char *text;
        std::vector<int> ids;
    };
    const SentencePieceEncodeCase cases[] = {
        {"", {}},
        {" ", {0, 0}},
        // "▁"+"ab" and "▁a"+"b" both score -3: the longer last piece stays.
        {"ab", {0, 1}},
        // No piece for é: its UTF-8 bytes in order, the neighbours untouched.
        {"x\u00e9x", {0, 6, 4, 5, 6}},
        {"x x", {0, 6, 0, 6}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;
}

TEST(SentencePieceTokenizer, ScoresNearTheFloatLimitStillSegmentTheText) {
    // Two of these scores sum past the float range; the text must still come out as its own pieces.
    const float huge = -3.0e38f;
    const auto tokenizer =
        sentencePieceTokenizerOf({{"\u2581", huge}, {"a", huge}, {"b", huge}, {"ab", huge}});
    struct SentencePieceLimitCase {
        const char *text;
        std::vector<int> ids;
    };
    const SentencePieceLimitCase cases[] = {
        {"ab", {0, 3}},
        {"a b", {0, 1, 0, 2}},
        {"bab", {0, 2, 3}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokenizer.encode(c.text), c.ids) << c.text;
    const auto lowest = sentencePieceTokenizerOf({{"\u2581", -3.4e38f}, {"x", -3.4e38f}});
    EXPECT_EQ(lowest.encode("xx"), (std::vector<int>{0, 1, 1}));
}

TEST(SentencePieceTokenizer, CharactersWithoutAnyPieceAreDropped) {
    const auto tokenizer = sentencePieceTokenizerOf({{"\u2581", -1.0f}, {"x", -1.0f}});
    EXPECT_EQ(tokenizer.encode("x\u00e9x"), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(tokenizer.encode("\u00e9"), (std::vector<int>{0}));
}

TEST(SentencePieceTokenizer, SingleScalarPieceBeatsTheFallbackAndLaterDuplicatesWin) {
    const auto tokenizer = sentencePieceTokenizerOf({
        {"\u2581", 0.0f},    // 0
        {"<0xC3>", 0.0f},    // 1
        {"<0xA9>", 0.0f},    // 2
        {"\u00e9", -100.0f}, // 3
        {"a", -1.0f},        // 4
        {"a", -1.0f},        // 5
    });
    EXPECT_EQ(tokenizer.encode("\u00e9"), (std::vector<int>{0, 3}));
    EXPECT_EQ(tokenizer.encode("a"), (std::vector<int>{0, 5}));
    EXPECT_EQ(tokenizer.pieceToId().at("a"), 5);
}

TEST(SentencePieceTokenizer, PiecesMatchUnderCanonicalEquivalence) {
    // Candidates are cut by scalar count, so the decomposed form needs a model with two-scalar pieces.
    const auto precomposed = sentencePieceTokenizerOf({{"\u2581", -1.0f}, {"\u00e9", -1.0f}, {"xy", -1.0f}});
    EXPECT_EQ(precomposed.encode("e\u0301"), (std::vector<int>{0, 1}));
    const auto decomposed = sentencePieceTokenizerOf({{"\u2581", -1.0f}, {"e\u0301", -1.0f}});
    EXPECT_EQ(decomposed.encode("\u00e9"), (std::vector<int>{0, 1}));
}

TEST(SentencePieceTokenizer, EmptyModelsEncodeNothing) {
    const SentencePieceTokenizer empty(std::span<const uint8_t>{});
    EXPECT_TRUE(empty.pieces().empty());
    EXPECT_EQ(empty.maxPieceLength(), 0);
    EXPECT_TRUE(empty.encode("hello").empty());
    const auto onlyEmptyPiece = sentencePieceTokenizerOf({{"", 0.0f}});
    EXPECT_TRUE(onlyEmptyPiece.encode("hello").empty());
}

TEST(SentencePieceTokenizer, UnknownFieldsOfEveryWireTypeAreSkipped) {
    std::vector<uint8_t> piece;
    appendProtoVarint(piece, (3u << 3) | 0); // the piece type
    appendProtoVarint(piece, 1);
    appendProtoBytes(piece, 1, {'z'});
    appendProtoVarint(piece, (7u << 3) | 1);
    piece.insert(piece.end(), 8, 0xAA);
    appendProtoFloat(piece, 2, -0.5f);
    appendProtoBytes(piece, 9, {1, 2, 3});
    appendProtoFloat(piece, 11, 3.0f);

    std::vector<uint8_t> model;
    appendProtoVarint(model, (2u << 3) | 0);
    appendProtoVarint(model, 300);
    appendProtoBytes(model, 1, piece);
    appendProtoVarint(model, (4u << 3) | 1);
    model.insert(model.end(), 8, 0x55);
    appendProtoBytes(model, 5, {9, 9});
    appendProtoFloat(model, 6, 1.0f);

    const auto pieces = SentencePieceProto::parse(model);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].piece, "z");
    EXPECT_EQ(pieces[0].score, -0.5f);
}

TEST(SentencePieceTokenizer, DamagedFilesFailWithTheirCase) {
    const auto valid = sentencePieceModelBytes({{"\u2581", -1.0f}, {"ab", -2.0f}});

    std::vector<uint8_t> tenByteVarint{0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    std::vector<uint8_t> continuedTenth = tenByteVarint;
    continuedTenth.back() = 0x81;
    std::vector<uint8_t> hugeLength{0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    std::vector<uint8_t> groupWireType{(2u << 3) | 3};
    std::vector<uint8_t> badUtf8;
    {
        std::vector<uint8_t> piece;
        appendProtoBytes(piece, 1, {0xC3, 0x28});
        appendProtoBytes(badUtf8, 1, piece);
    }
    std::vector<uint8_t> shortFixed{(4u << 3) | 1, 1, 2, 3};
    const auto nanScore = sentencePieceModelBytes({{"\u2581", -1.0f}, {"a", std::nanf("")}});
    const auto infiniteScore = sentencePieceModelBytes({{"\u2581", -HUGE_VALF}, {"a", -1.0f}});

    struct SentencePieceDamageCase {
        const char *name;
        std::vector<uint8_t> bytes;
        std::optional<ParseCase> failure;
    };
    const SentencePieceDamageCase cases[] = {
        {"valid", valid, std::nullopt},
        {"ten-byte varint", tenByteVarint, std::nullopt},
        {"continued tenth byte", continuedTenth, ParseCase::invalidData},
        {"truncated", std::vector<uint8_t>(valid.begin(), valid.end() - 1), ParseCase::unexpectedEnd},
        {"length of 2^63", hugeLength, ParseCase::unexpectedEnd},
        {"wire type 3", groupWireType, ParseCase::invalidData},
        {"bad UTF-8", badUtf8, ParseCase::invalidUtf8},
        {"short fixed64", shortFixed, ParseCase::unexpectedEnd},
        {"NaN score", nanScore, ParseCase::invalidData},
        {"infinite score", infiniteScore, ParseCase::invalidData},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sentencePieceParseFailure(c.bytes), c.failure) << c.name;
}

} // namespace
} // namespace DuzezorEduzu
