#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/ChatterboxNanoOutputCapacity.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

TEST(ChatterboxError, DescriptionsCarryTheirValuesInOrder) {
    EXPECT_STREQ(
        ChatterboxError::textTooLong(300, 220).what(),
        "Text tokenizes to 300 BPE tokens but the usable budget is 220 (the prefill window minus the "
        "voice's conditioning); split the text");
    EXPECT_STREQ(
        ChatterboxError::generationTooLong(420, 413).what(),
        "Generated 420 speech tokens but the usable budget is 413 \u2248 16.5 s of audio (the flow bucket "
        "minus the voice's prompt tokens); split the text or load ChatterboxNanoOutputCapacity.extended "
        "(Nano only)");
    EXPECT_STREQ(ChatterboxError::malformedAsset("x").what(), "Chatterbox asset is malformed: x");
    EXPECT_STREQ(ChatterboxError::processingFailed("y").what(), "Chatterbox synthesis failed: y");
    EXPECT_STREQ(ChatterboxError::downloadFailed("z").what(), "Chatterbox download failed: z");
    EXPECT_STREQ(ChatterboxError::modelNotFound("w").what(), "Chatterbox model not found: w");
    const auto error = ChatterboxError::textTooLong(300, 220);
    EXPECT_EQ(error.errorCase(), ChatterboxError::Case::textTooLong);
    EXPECT_EQ(error.tokens(), 300);
    EXPECT_EQ(error.max(), 220);
}

TEST(ChatterboxError, UnsupportedLanguageListsTheSupportedCodesSorted) {
    EXPECT_STREQ(
        ChatterboxError::unsupportedLanguage("ja").what(),
        "Chatterbox language 'ja' is not supported by the multilingual grapheme frontend yet (needs "
        "language-specific text preprocessing). Supported: ar, da, de, el, en, es, fi, fr, hi, it, ms, "
        "nl, no, pl, pt, sv, sw, tr");
    EXPECT_EQ(ChatterboxConstants::supportedLanguages().size(), 18u);
    EXPECT_EQ(ChatterboxConstants::unsupportedLanguages(),
              (std::set<std::string>{"he", "ja", "ko", "ru", "zh"}));
}

TEST(ChatterboxNanoOutputCapacity, BudgetsBucketsAndModelFiles) {
    using enum ChatterboxNanoOutputCapacity;
    EXPECT_EQ(generationBudget(standard, 0), 497);
    EXPECT_EQ(generationBudget(extended, 0), 997);
    EXPECT_EQ(generationBudget(standard, 496), 1);
    EXPECT_EQ(generationBudget(standard, 497), 0);
    EXPECT_EQ(generationBudget(standard, 900), 0);
    EXPECT_EQ(generationBudget(extended, 900), 97);
    EXPECT_EQ(melFrameBucket(extended) * 480, 960000);
    EXPECT_EQ(flowModelFile(extended), "FlowMean-N1000-fp16.mlmodelc");
    EXPECT_EQ(vocoderModelFile(standard), "HiFT-T1000-fp16.mlmodelc");
    EXPECT_EQ(ModelNames::ChatterboxNano::requiredModels(extended).count("HiFT-T2000-fp16.mlmodelc"), 1u);
    EXPECT_EQ(chatterboxNanoOutputCapacityAllCases[0], standard);
    EXPECT_EQ(chatterboxNanoOutputCapacityAllCases[1], extended);
    EXPECT_EQ(chatterboxNanoOutputCapacityFromRawValue("Standard"), std::nullopt);
}

} // namespace
} // namespace DuzezorEduzu
