#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsComputeUnits.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsConstants.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsLanguage.h"

#include <gtest/gtest.h>

#include <bit>
#include <type_traits>

namespace DuzezorEduzu {
namespace {

using Units = platform::coreml::MLComputeUnits;

TEST(PocketTtsConfiguration, LanguagesMatchTheirRawValuesExactly) {
    struct PocketLanguageCase {
        const char *raw;
        std::optional<PocketTtsLanguage> expected;
    };
    const PocketLanguageCase cases[] = {
        {"french_24l", PocketTtsLanguage::french24L},
        {"French_24l", std::nullopt},
        {"french", std::nullopt},
        {"english", PocketTtsLanguage::english},
        {"english_24l", std::nullopt},
        {"spanish_24l", PocketTtsLanguage::spanish24L},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pocketTtsLanguageFromRawValue(c.raw), c.expected) << c.raw;

    EXPECT_EQ(repoSubdirectory(PocketTtsLanguage::french24L), "v2.1/french_24l");
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::french24L), 24);
    EXPECT_EQ(transformerLayers(PocketTtsLanguage::german), 6);

    const char *order[] = {"english",     "french_24l", "german",         "german_24l", "italian",
                           "italian_24l", "portuguese", "portuguese_24l", "spanish",    "spanish_24l"};
    ASSERT_EQ(PocketTtsLanguages::allCases.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        const auto language = PocketTtsLanguages::allCases[i];
        EXPECT_EQ(rawValue(language), order[i]);
        EXPECT_EQ(repoSubdirectory(language), std::string("v2.1/") + order[i]);
        EXPECT_EQ(pocketTtsLanguageFromRawValue(order[i]), language);
    }
}

TEST(PocketTtsConfiguration, PlacementsFromRawValues) {
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("gpu"), PocketTtsModelPlacement::gpu);
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("ane"), PocketTtsModelPlacement::ane);
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("aneState"), std::nullopt);
    EXPECT_EQ(pocketTtsModelPlacementFromRawValue("GPU"), std::nullopt);
}

TEST(PocketTtsConfiguration, ComputeUnitsResolvePerPlacement) {
    using Resolved = PocketTtsComputeUnits::Resolved;
    const auto defaults = PocketTtsComputeUnits::defaultUnits();
    EXPECT_EQ(defaults.resolved(PocketTtsModelPlacement::ane),
              (Resolved{Units::all, Units::cpuAndNeuralEngine, Units::all, Units::cpuOnly}));
    for (auto placement : {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::aneState})
        EXPECT_EQ(defaults.resolved(placement),
                  (Resolved{Units::all, Units::all, Units::all, Units::cpuOnly}));

    PocketTtsComputeUnits cpuFlow;
    cpuFlow.flowLM = Units::cpuOnly;
    for (auto placement :
         {PocketTtsModelPlacement::gpu, PocketTtsModelPlacement::ane, PocketTtsModelPlacement::aneState})
        EXPECT_EQ(cpuFlow.resolved(placement).flowLM, Units::cpuOnly);

    const auto uniform = PocketTtsComputeUnits::uniform(Units::cpuAndGPU);
    const auto avoid = PocketTtsComputeUnits::avoidNeuralEngine();
    EXPECT_EQ(uniform.conditioner, avoid.conditioner);
    EXPECT_EQ(uniform.mimiEncoder, avoid.mimiEncoder);
    EXPECT_NE(uniform, avoid);
    EXPECT_EQ(avoid.mimiDecoder, Units::cpuOnly);
    EXPECT_EQ(PocketTtsComputeUnits::defaultUnits(), PocketTtsComputeUnits{});
}

TEST(PocketTtsConfiguration, LabelsErrorsAndConstants) {
    EXPECT_EQ(pocketTtsLabel(Units::cpuOnly), "cpuOnly");
    EXPECT_EQ(pocketTtsLabel(Units::cpuAndNeuralEngine), "cpuAndNeuralEngine");
    EXPECT_EQ(pocketTtsLabel(static_cast<Units>(7)), "unknown(7)");

    EXPECT_STREQ(PocketTTSError::corruptedModel("flowlm_step").what(), "Model flowlm_step is corrupted");
    EXPECT_STREQ(PocketTTSError::modelNotFound("PocketTTS model not initialized").what(),
                 "Model PocketTTS model not initialized not found");
    EXPECT_STREQ(PocketTTSError::downloadFailed("x").what(), "Download failed: x");
    EXPECT_STREQ(PocketTTSError::processingFailed("y").what(), "Processing failed: y");

    static_assert(std::is_same_v<std::remove_const_t<decltype(PocketTtsConstants::temperature)>, float>);
    EXPECT_EQ(std::bit_cast<uint32_t>(PocketTtsConstants::temperature), 0x3F333333u);
    EXPECT_TRUE(PocketTtsConstants::defaultVoice.empty());
}

} // namespace
} // namespace DuzezorEduzu
