#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelVariant.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"

#include <gtest/gtest.h>

namespace streamingvariant_test {

using namespace DuzezorEduzu;
using SMV = StreamingModelVariant;

struct Row {
    SMV variant;
    std::string rawValue;
    std::string displayName;
    Repo repo;
    EngineFamily family;
    std::optional<StreamingChunkSize> eou;
    std::optional<NemotronChunkSize> nemotron;
    std::optional<std::array<std::int64_t, 3>> unifiedFrames; // left, chunk, right
};

const std::vector<Row> &catalogue() {
    static const std::vector<Row> rows{
        {SMV::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Repo::parakeetEou160,
         EngineFamily::parakeetEou, StreamingChunkSize::ms160, std::nullopt, std::nullopt},
        {SMV::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Repo::parakeetEou320,
         EngineFamily::parakeetEou, StreamingChunkSize::ms320, std::nullopt, std::nullopt},
        {SMV::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Repo::parakeetEou1280,
         EngineFamily::parakeetEou, StreamingChunkSize::ms1280, std::nullopt, std::nullopt},
        {SMV::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Repo::nemotronStreaming2240,
         EngineFamily::nemotron, std::nullopt, NemotronChunkSize::ms2240, std::nullopt},
        {SMV::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Repo::nemotronStreaming1120,
         EngineFamily::nemotron, std::nullopt, NemotronChunkSize::ms1120, std::nullopt},
        {SMV::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Repo::nemotronStreaming560,
         EngineFamily::nemotron, std::nullopt, NemotronChunkSize::ms560, std::nullopt},
        {SMV::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
         Repo::parakeetUnified, EngineFamily::parakeetUnified, std::nullopt, std::nullopt,
         std::array<std::int64_t, 3>{70, 13, 13}},
        {SMV::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
         Repo::parakeetUnified, EngineFamily::parakeetUnified, std::nullopt, std::nullopt,
         std::array<std::int64_t, 3>{70, 7, 7}},
        {SMV::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)",
         Repo::parakeetUnified, EngineFamily::parakeetUnified, std::nullopt, std::nullopt,
         std::array<std::int64_t, 3>{70, 2, 2}},
        {SMV::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)",
         Repo::parakeetUnified, EngineFamily::parakeetUnified, std::nullopt, std::nullopt,
         std::array<std::int64_t, 3>{70, 7, 1}},
        {SMV::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s",
         "Parakeet Unified 0.6B (offline 15s batch)", Repo::parakeetUnified, EngineFamily::parakeetUnified,
         std::nullopt, std::nullopt, std::nullopt},
    };
    return rows;
}

TEST(StreamingModelVariant, CatalogueRowsInDeclarationOrder) {
    ASSERT_EQ(allStreamingModelVariants.size(), catalogue().size());
    for (std::size_t i = 0; i < catalogue().size(); ++i) {
        const Row &row = catalogue()[i];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(allStreamingModelVariants[i], row.variant);
        EXPECT_EQ(rawValue(row.variant), row.rawValue);
        EXPECT_EQ(streamingModelVariantFromRawValue(row.rawValue), row.variant);
        EXPECT_EQ(displayName(row.variant), row.displayName);
        EXPECT_EQ(repo(row.variant), row.repo);
        EXPECT_EQ(engineFamily(row.variant), row.family);
        EXPECT_EQ(eouChunkSize(row.variant), row.eou);
        EXPECT_EQ(nemotronChunkSize(row.variant), row.nemotron);
        const auto unified = unifiedConfig(row.variant);
        ASSERT_EQ(unified.has_value(), row.unifiedFrames.has_value());
        if (unified) {
            const auto [left, chunk, right] = *row.unifiedFrames;
            const UnifiedConfig expected(left, chunk, right, 16000, 1280, 128, 2, 640, 1024, 10);
            EXPECT_EQ(*unified, expected);
        }
    }
}

TEST(StreamingModelVariant, RawValuesMatchExactly) {
    for (const std::string text : {"Parakeet-eou-160ms", "NEMOTRON-560MS", " nemotron-560ms", "nemotron-560ms ",
                                   "parakeet-unified", "", "parakeet-unified-offline-15s\n"})
        EXPECT_FALSE(streamingModelVariantFromRawValue(text)) << "'" << text << "'";
    for (const auto &[family, name] : {std::pair{EngineFamily::parakeetEou, "parakeet-eou"},
                                       std::pair{EngineFamily::nemotron, "nemotron"},
                                       std::pair{EngineFamily::parakeetUnified, "parakeet-unified"}}) {
        EXPECT_EQ(rawValue(family), name);
        EXPECT_EQ(engineFamilyFromRawValue(name), family);
    }
    EXPECT_FALSE(engineFamilyFromRawValue("Nemotron"));
    EXPECT_FALSE(engineFamilyFromRawValue("nemotron "));
}

platform::coreml::MLModelConfiguration configurationOf(StreamingAsrManager &manager, SMV variant) {
    switch (engineFamily(variant)) {
    case EngineFamily::parakeetEou:
        return dynamic_cast<StreamingEouAsrManager &>(manager).configuration();
    case EngineFamily::nemotron:
        return dynamic_cast<StreamingNemotronAsrManager &>(manager).mlConfiguration();
    case EngineFamily::parakeetUnified:
        break;
    }
    if (unifiedConfig(variant))
        return dynamic_cast<StreamingUnifiedAsrManager &>(manager).mlConfiguration();
    return dynamic_cast<UnifiedAsrManager &>(manager).mlConfiguration();
}

TEST(StreamingModelVariant, CreateManagerBuildsTheCaseTypeWithTheGivenConfiguration) {
    platform::coreml::MLModelConfiguration given;
    given.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    given.allowLowPrecisionAccumulationOnGPU = true;
    given.functionName = "marker";
    for (const Row &row : catalogue()) {
        SCOPED_TRACE(row.rawValue);
        const auto manager = createManager(row.variant, given);
        ASSERT_TRUE(manager);
        const auto passed = configurationOf(*manager, row.variant);
        EXPECT_EQ(passed.computeUnits, given.computeUnits);
        EXPECT_EQ(passed.allowLowPrecisionAccumulationOnGPU, true);
        EXPECT_EQ(passed.functionName, given.functionName);

        // None given: a new default configuration, not the family's own preset.
        const auto plain = createManager(row.variant);
        const auto defaults = configurationOf(*plain, row.variant);
        const platform::coreml::MLModelConfiguration fresh;
        EXPECT_EQ(defaults.computeUnits, fresh.computeUnits);
        EXPECT_EQ(defaults.allowLowPrecisionAccumulationOnGPU, fresh.allowLowPrecisionAccumulationOnGPU);
        EXPECT_EQ(defaults.functionName, fresh.functionName);

        if (row.eou) {
            auto &eou = dynamic_cast<StreamingEouAsrManager &>(*manager);
            EXPECT_EQ(eou.chunkSize(), *row.eou);
            EXPECT_EQ(eou.eouDebounceMs(), 1280);
            EXPECT_FALSE(eou.debugFeatures());
        }
        if (row.nemotron) {
            EXPECT_EQ(dynamic_cast<StreamingNemotronAsrManager &>(*manager).requestedChunkSize(), row.nemotron);
        }
        if (row.unifiedFrames) {
            auto &unified = dynamic_cast<StreamingUnifiedAsrManager &>(*manager);
            EXPECT_EQ(unified.config(), *unifiedConfig(row.variant));
            EXPECT_EQ(unified.encoderPrecision(), UnifiedEncoderPrecision::int8);
        }
    }
    const auto offline = createManager(SMV::parakeetUnifiedOffline15s);
    auto *batch = dynamic_cast<UnifiedAsrManager *>(offline.get());
    ASSERT_TRUE(batch);
    EXPECT_FALSE(dynamic_cast<StreamingUnifiedAsrManager *>(offline.get()));
    EXPECT_EQ(batch->config(), UnifiedConfig::withContext(70, 13, 13));
    EXPECT_EQ(batch->encoderPrecision(), UnifiedEncoderPrecision::int8);
}

} // namespace streamingvariant_test
