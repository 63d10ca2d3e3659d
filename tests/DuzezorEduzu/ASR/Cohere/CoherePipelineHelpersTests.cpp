#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"

#include <gtest/gtest.h>

#include "platform/coreml/Float16.h"

#include <limits>

namespace {

using DuzezorEduzu::CoherePipeline;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

TEST(CoherePipelineHelpersTest, EncoderValidFramesScaleAndClamp) {
    const struct {
        int64_t featureLength, encoderSeqLen, melFrames, expected;
    } cases[] = {
        {3500, 438, 3500, 438}, {1, 438, 3500, 1},  {100, 438, 3500, 13}, // 12.51 rounds up
        {8, 438, 3500, 2},      {0, 438, 3500, 1},  {3500, 100, 3500, 100},
        {500, 438, 3500, 63},   {3500, 0, 3500, 1}, {10, 438, 0, 438}, // no mel frames: everything
    };
    for (const auto &c : cases)
        EXPECT_EQ(CoherePipeline::encoderValidFrames(c.featureLength, c.encoderSeqLen, c.melFrames, 438),
                  c.expected)
            << c.featureLength << " of " << c.melFrames << ", T " << c.encoderSeqLen;
}

TEST(CoherePipelineHelpersTest, MasksHoldZerosThenTheMaskedValue) {
    const auto values = [](const MLMultiArray &array) { return array.toFloatVector(); };
    for (auto type :
         {MLMultiArrayDataType::Float16, MLMultiArrayDataType::Float32, MLMultiArrayDataType::Int32}) {
        SCOPED_TRACE(platform::coreml::dataTypeName(type));
        const auto cross = CoherePipeline::buildCrossAttentionMask(6, 4, type);
        EXPECT_EQ(cross->shape(), (std::vector<int64_t>{1, 1, 1, 6}));
        EXPECT_EQ(cross->dataType(), type);
        EXPECT_EQ(values(*cross), (std::vector<float>{0, 0, 0, 0, -10000, -10000}));
        EXPECT_EQ(values(*CoherePipeline::buildCrossAttentionMask(3, 7, type)),
                  (std::vector<float>{0, 0, 0}));

        const struct {
            int64_t step;
            int64_t open; // positions 0 ... open - 1 hold 0
        } steps[] = {{0, 1}, {9, 10}, {106, 107}, {107, 108}};
        for (const auto &s : steps) {
            const auto fixed = CoherePipeline::buildSelfAttentionMask(s.step, true, type);
            ASSERT_EQ(fixed->shape(), (std::vector<int64_t>{1, 1, 1, 108}));
            const auto seen = values(*fixed);
            for (int64_t j = 0; j < 108; ++j)
                ASSERT_EQ(seen[static_cast<std::size_t>(j)], j < s.open ? 0.0f : -10000.0f)
                    << s.step << " at " << j;
            const auto growing = CoherePipeline::buildSelfAttentionMask(s.step, false, type);
            EXPECT_EQ(growing->shape(), (std::vector<int64_t>{1, 1, 1, s.step + 1}));
            EXPECT_EQ(values(*growing), std::vector<float>(static_cast<std::size_t>(s.step + 1), 0.0f));
        }
    }
}

TEST(CoherePipelineHelpersTest, LogitsAreReadThroughTheirStrides) {
    // [2, 3] laid out with rows 4 apart (one padding element each) and, for Float16, column-major.
    std::vector<float> padded = {1, 2, 3, -99, 4, 5, 6, -99};
    const MLMultiArray rows(padded.data(), {2, 3}, MLMultiArrayDataType::Float32, {4, 1});
    EXPECT_FALSE(rows.isContiguous());
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(rows), (std::vector<float>{1, 2, 3, 4, 5, 6}));

    std::vector<uint16_t> halves;
    for (float v : {1.0f, 4.0f, 2.0f, 5.0f, 3.0f, 6.5f})
        halves.push_back(platform::coreml::floatToHalf(v));
    const MLMultiArray columns(halves.data(), {2, 3}, MLMultiArrayDataType::Float16, {1, 2});
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(columns), (std::vector<float>{1, 2, 3, 4, 5, 6.5f}));

    MLMultiArray ints({3}, MLMultiArrayDataType::Int32);
    ints.setValue(1, -7);
    EXPECT_EQ(CoherePipeline::copyLogitsFloat32(ints), (std::vector<float>{0, -7, 0}));
}

TEST(CoherePipelineHelpersTest, RepetitionPenaltyShrinksEveryTokenSeenOnce) {
    const std::vector<float> logits = {2.0f, -2.0f, 0.0f, 4.0f, -1.0f};
    const struct {
        const char *name;
        std::vector<int64_t> history;
        float penalty;
        std::vector<float> expected;
    } cases[] = {
        {"a penalty of 1 changes nothing", {0, 1, 3}, 1.0f, logits},
        {"no history changes nothing", {}, 2.0f, logits},
        {"positive divided, negative multiplied", {0, 1}, 2.0f, {1.0f, -4.0f, 0.0f, 4.0f, -1.0f}},
        {"zero counts as positive", {2}, 2.0f, logits},
        {"a repeated token is penalised once", {3, 3, 3, 4, 4}, 2.0f, {2.0f, -2.0f, 0.0f, 2.0f, -2.0f}},
        {"ids outside the logits are ignored", {-1, 5, 13764}, 2.0f, logits},
        {"below 1 the penalty boosts", {0, 1}, 0.5f, {4.0f, -1.0f, 0.0f, 4.0f, -1.0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = logits;
        CoherePipeline::applyRepetitionPenalty(changed, c.history, c.penalty);
        EXPECT_EQ(changed, c.expected);
    }
}

TEST(CoherePipelineHelpersTest, NgramBanBlocksWhatWouldRepeatAnEarlierNgram) {
    constexpr float x = -1e9f;
    const std::vector<float> logits(8, 1.0f);
    const auto with = [&](std::vector<int64_t> banned) {
        auto expected = logits;
        for (auto id : banned)
            expected[static_cast<std::size_t>(id)] = x;
        return expected;
    };
    const struct {
        const char *name;
        std::vector<int64_t> history;
        int64_t n;
        std::vector<float> expected;
    } cases[] = {
        {"n = 0 bans nothing", {1, 2, 1, 2}, 0, logits},
        {"n = 1 bans every earlier token", {1, 5, 1, 13764}, 1, with({1, 5})},
        {"n = 1 with no history", {}, 1, logits},
        {"n = 2: what followed the last token before", {1, 2, 3, 1}, 2, with({2})},
        {"n = 2: every earlier successor", {1, 2, 1, 4, 1}, 2, with({2, 4})},
        {"n = 2: a token seen only at the end", {2, 3, 1}, 2, logits},
        {"n = 2: a history of one token", {1}, 2, logits},
        {"n = 3: the last pair seen before", {1, 2, 3, 4, 1, 2}, 3, with({3})},
        {"n = 3: the pair repeats overlapping itself", {1, 1, 1}, 3, with({1})},
        {"n = 3: the pair differs", {1, 2, 3, 2, 1}, 3, logits},
        {"n = 3: shorter history than n", {1, 2}, 3, logits},
        {"a banned id outside the logits", {1, 9, 1}, 2, logits},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = logits;
        CoherePipeline::applyNoRepeatNgram(changed, c.history, c.n);
        EXPECT_EQ(changed, c.expected);
    }
}

TEST(CoherePipelineHelpersTest, ByteFallbackPieces) {
    const struct {
        const char *piece;
        std::optional<uint8_t> byte;
    } cases[] = {
        {"<0xC3>", 0xC3},         {"<0xa9>", 0xA9},          {"<0x00>", 0x00},
        {"<0x0>", std::nullopt},  {"<0xC3>>", std::nullopt}, {"<0xG1>", std::nullopt},
        {"<0x+F>", std::nullopt}, {"(0xC3)", std::nullopt},  {"<0XC3>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CoherePipeline::parseByteFallback(c.piece), c.byte) << c.piece;
}

TEST(CoherePipelineHelpersTest, TokensBecomeText) {
    const std::unordered_map<int64_t, std::string> vocabulary = {
        {0, "<unk>"},
        {4, "\xE2\x96\x81start"},
        {5, "\xE2\x96\x81"
            "caf"},
        {6, "<0xC3>"},
        {7, "<0xA9>"},
        {8, "\xE2\x96\x81"
            "au"},
        {9, "<|en|>"},
        {10, ""},
        {11, "lait"},
        {12, "\n"},
        {13, "\t"},
        {14, "<0x41>"},
        {15, "<0xE2>"},
        {16, "<0x96>"},
        {17, "<0x81>"},
    };
    const struct {
        const char *name;
        std::vector<int64_t> tokens;
        std::string expected;
    } cases[] = {
        {"nothing", {}, ""},
        {"word starts become spaces, trimmed at the ends", {5, 6, 7, 8, 11}, "café aulait"},
        {"ids below 5, unknown ids, empty and control pieces are skipped",
         {0, 4, 3, 5, 99, 10, 9, 8},
         "caf au"},
        {"a lone lead byte before text", {5, 6, 11}, "caf\xEF\xBF\xBDlait"},
        {"a lone lead byte at the end", {5, 6}, "caf\xEF\xBF\xBD"},
        {"bytes flush before the next text piece", {14, 11, 14}, "AlaitA"},
        {"line breaks stay, tabs go", {13, 12, 5, 12, 13}, "\n caf\n"},
        {"a word start spelled in bytes is a space too", {11, 15, 16, 17, 11}, "lait lait"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CoherePipeline::convertTokensToText(c.tokens, vocabulary), c.expected) << c.name;
}

} // namespace
