#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoSynthesizer.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxGaussian.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSpeechStages.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesisResult.h"
#include "DuzezorEduzu/TTS/Chatterbox/Pipeline/ChatterboxSynthesizer.h"
#include "platform/coreml/MLMultiArray.h"
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxGenerationKit.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

namespace kit = chatterboxgeneration;
using platform::coreml::MLMultiArray;

ChatterboxModels piecesTablesOnly(int conditioningRows) {
    ChatterboxModels models;
    models.tables = kit::sharedMultilingualPieces().tables;
    models.voice = kit::voice(1024, conditioningRows, 0);
    return models;
}

// Position p of guidance row g, column c.
float piecesAt(const MLMultiArray &array, int g, int p, int c = 0) {
    return static_cast<float>(array.value({g, p, c}));
}

TEST(ChatterboxPipelinePieces, PrefillRowsAreConditioningTextAndTwoSpeechStarts) {
    const ChatterboxSynthesizer synthesizer(piecesTablesOnly(3));
    const std::vector<int64_t> ids{255, 20, 0};
    const auto embeds = synthesizer.buildPrefillEmbeds(ids);
    ASSERT_EQ(embeds->shape(), (std::vector<int64_t>{2, 256, 1024}));
    const float speechStart = 6561 * 0.5f + 20000;
    // Conditioned row: text rows plus their positions 0, 1, 2.
    const std::vector<float> conditioned{-1,       -1,          -1,          255 + 1000, 20 + 1001,
                                         0 + 1002, speechStart, speechStart, 0};
    // Unconditioned row: the positions alone.
    const std::vector<float> unconditioned{-1, -1, -1, 1000, 1001, 1002, speechStart, speechStart, 0};
    for (int p = 0; p < 9; ++p) {
        EXPECT_EQ(piecesAt(*embeds, 0, p, 1023), conditioned[static_cast<std::size_t>(p)]) << p;
        EXPECT_EQ(piecesAt(*embeds, 1, p, 1023), unconditioned[static_cast<std::size_t>(p)]) << p;
    }
    EXPECT_EQ(piecesAt(*embeds, 1, 255, 1023), 0.0f);

    MLMultiArray step({2, 1, 1024}, platform::coreml::MLMultiArrayDataType::Float32);
    synthesizer.fillStepEmbeds(step, 8193, 4);
    EXPECT_EQ(step.value({0, 0, 0}), 8193 * 0.5 + 20005);
    EXPECT_EQ(step.value({1, 0, 1023}), 8193 * 0.5 + 20005);
}

TEST(ChatterboxPipelinePieces, NanoPrefillHasNoPositionsAndOneSpeechStart) {
    ChatterboxNanoModels::Parts models;
    auto tables = std::make_shared<ChatterboxTables::Nano>();
    tables->textEmb = kit::patternTable(50276, 768, 0, 1);
    tables->speechEmb = kit::patternTable(6563, 768, 0, 0.5f);
    models.tables = std::move(tables);
    models.voice = kit::voice(768, 2, 0);
    const ChatterboxNanoSynthesizer synthesizer{ChatterboxNanoModels(models)};
    const std::vector<int64_t> ids{50256, 7};
    const auto embeds = synthesizer.buildPrefillEmbeds(ids);
    ASSERT_EQ(embeds->shape(), (std::vector<int64_t>{1, 512, 768}));
    const std::vector<float> expected{-1, -1, 50256, 7, 6561 * 0.5f, 0};
    for (int p = 0; p < 6; ++p)
        EXPECT_EQ(piecesAt(*embeds, 0, p, 767), expected[static_cast<std::size_t>(p)]) << p;
    EXPECT_THROW(synthesizer.buildPrefillEmbeds(std::vector<int64_t>{50276}), ChatterboxError);
}

TEST(ChatterboxPipelinePieces, AttentionRowsAverageTheThreeHeads) {
    std::vector<float> prefill(6144);
    for (std::size_t i = 0; i < prefill.size(); ++i)
        prefill[i] = static_cast<float>(i % 1024) + static_cast<float>(i / 1024) * 3000;
    // Head h, row r, key k holds k + (2h + r) * 3000: the mean over h is k + (2 + r) * 3000.
    const auto rows = ChatterboxSynthesizer::prefillAlignRows(prefill, 5);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<float>{6000, 6001, 6002, 6003, 6004}));
    EXPECT_EQ(rows[1], (std::vector<float>{9000, 9001, 9002, 9003, 9004}));

    std::vector<float> step(3072);
    for (std::size_t i = 0; i < step.size(); ++i)
        step[i] = static_cast<float>(i % 1024) + static_cast<float>(i / 1024) * 30;
    EXPECT_EQ(ChatterboxSynthesizer::decodeAlignRow(step, 3), (std::vector<float>{30, 31, 32}));
}

TEST(ChatterboxPipelinePieces, SplitNoiseIsTheSequentialStream) {
    for (const std::size_t count : {std::size_t{3}, std::size_t{70'000}, std::size_t{1'000'003}}) {
        SplitMix64 split(99);
        SplitMix64 sequential(99);
        std::vector<float> values(count);
        ChatterboxGaussian::fill(values, split);
        bool same = true;
        for (const float value : values)
            same = same && value == ChatterboxGaussian::next(sequential);
        EXPECT_TRUE(same) << count;
        EXPECT_EQ(split.state, sequential.state) << count;
    }
}

TEST(ChatterboxPipelinePieces, FadeRisesFromZeroToOne) {
    EXPECT_EQ(ChatterboxSpeechStages::fadeWeight(0), 0.0f);
    EXPECT_EQ(ChatterboxSpeechStages::fadeWeight(479), 1.0f);
    EXPECT_NEAR(ChatterboxSpeechStages::fadeWeight(240), 0.5f, 0.01f);
    for (int i = 1; i < 480; ++i)
        EXPECT_GE(ChatterboxSpeechStages::fadeWeight(i), ChatterboxSpeechStages::fadeWeight(i - 1)) << i;
}

TEST(ChatterboxPipelinePieces, TheTimingLine) {
    ChatterboxSynthesisResult result;
    result.samples.resize(36000);
    result.speechTokenCount = 40;
    result.prefillSeconds = 0.0129;
    result.decodeSeconds = 0.5;
    result.flowSeconds = 0.0567;
    result.vocoderSeconds = 1.2345;
    // A count of sampled tokens below 1 divides by 1.
    for (const auto &[tokens, perToken] :
         {std::pair{0, "500.0"}, std::pair{1, "500.0"}, std::pair{3, "166.7"}}) {
        result.generatedTokens = tokens;
        EXPECT_EQ(chatterboxSynthesisLine(result),
                  std::string("Synthesized 1.50s (40 tokens): prefill 12ms, decode ") + perToken +
                      "ms/token, flow 56ms, vocoder 1234ms");
    }
}

} // namespace
} // namespace DuzezorEduzu
