#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedBatchLayout.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/UnifiedEncoderPrecision.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

namespace {

using DuzezorEduzu::UnifiedBatchLayout;
using DuzezorEduzu::UnifiedConfig;
using DuzezorEduzu::UnifiedEncoderPrecision;
using DuzezorEduzu::UnifiedStreamingWindower;

TEST(UnifiedConfigTest, FactoryConfigurationsDeriveTheirSizes) {
    struct FactoryCase {
        std::int64_t chunk, right, latencyMs, windowSamples;
        std::string suffix;
    };
    for (const auto &c :
         {FactoryCase{13, 13, 2080, 122880, "70_13_13"}, FactoryCase{7, 7, 1120, 107520, "70_7_7"},
          FactoryCase{7, 1, 640, 99840, "70_7_1"}, FactoryCase{2, 2, 320, 94720, "70_2_2"}}) {
        const auto config = UnifiedConfig::withContext(70, c.chunk, c.right);
        EXPECT_EQ(config.latencyMs(), c.latencyMs) << c.suffix;
        EXPECT_EQ(config.windowSamples(), c.windowSamples) << c.suffix;
        EXPECT_EQ(config.contextSuffix(), c.suffix);
        EXPECT_EQ(config.chunkSamples(), c.chunk * 1280) << c.suffix;
        EXPECT_EQ(config.rightSamples(), c.right * 1280) << c.suffix;
    }
}

TEST(UnifiedConfigTest, MeaninglessValuesAreRefusedNamingTheField) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    struct BadCase {
        std::array<std::int64_t, 10> values;
        std::string field;
    };
    const std::vector<BadCase> cases = {
        {{70, 13, 13, 0, 1280, 128, 2, 640, 1024, 10}, "sampleRate"},
        {{70, 13, 13, 16000, 0, 128, 2, 640, 1024, 10}, "frameSamples"},
        {{-1, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10}, "leftFrames"},
        {{70, 13, -1, 16000, 1280, 128, 2, 640, 1024, 10}, "rightFrames"},
        {{70, 0, 13, 16000, 1280, 128, 2, 640, 1024, 10}, "chunkFrames"},
        {{70, 13, 13, 16000, 1280, 128, -2, 640, 1024, 10}, "decoderLayers"},
        {{70, 13, 13, 16000, 1280, 128, 2, 640, -1, 10}, "blankIdx"},
        {{70, 13, 13, 16000, 1280, 128, 2, 640, std::int64_t{1} << 40, 10}, "blankIdx"},
        {{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, -1}, "maxSymbolsPerFrame"},
        // No symbol per frame transcribed everything as "" and reported a success.
        {{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 0}, "maxSymbolsPerFrame"},
        // A joint that never answers blank ran on with its emission list growing.
        {{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 4097}, "maxSymbolsPerFrame"},
        {{70, 13, 13, 16000, 1280, 128, 2, 640, 1024, big}, "maxSymbolsPerFrame"},
        {{big, 13, 13, 16000, 1280, 128, 2, 640, 1024, 10}, "leftFrames + chunkFrames"},
        {{70, 13, 13, 16000, big / 50, 128, 2, 640, 1024, 10}, "windowSamples"},
        {{0, big / 500, 0, 16000, 1, 128, 2, 640, 1024, 10}, "latencyMs"},
        {{70, 13, 13, 16000, 1280, 128, big, 640, 1024, 10}, "decoderLayers x decoderHidden"},
    };
    for (const auto &c : cases) {
        const auto &v = c.values;
        try {
            UnifiedConfig(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
            ADD_FAILURE() << "accepted, expected a complaint about " << c.field;
        } catch (const std::invalid_argument &error) {
            EXPECT_EQ(std::string(error.what()).rfind("UnifiedConfig: " + c.field + " ", 0), 0u)
                << c.field << ": " << error.what();
        }
    }
    // The bound is the TDT decoder's: 4096 symbols a frame are taken, and a refusal names the value given.
    EXPECT_EQ(UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, 1024, 4096).maxSymbolsPerFrame(), 4096);
    try {
        UnifiedConfig(70, 13, 13, 16000, 1280, 128, 2, 640, 1024, big);
        ADD_FAILURE() << "maxSymbolsPerFrame " << big << " accepted";
    } catch (const std::invalid_argument &error) {
        EXPECT_NE(std::string(error.what()).find(std::to_string(big)), std::string::npos) << error.what();
    }
}

TEST(UnifiedConfigTest, EncoderPrecisionMatchesItsRawValueExactly) {
    EXPECT_EQ(DuzezorEduzu::allUnifiedEncoderPrecisions.front(), UnifiedEncoderPrecision::int8);
    EXPECT_EQ(DuzezorEduzu::allUnifiedEncoderPrecisions.size(), 2u);
    struct PrecisionCase {
        std::string raw;
        std::optional<UnifiedEncoderPrecision> expected;
    };
    for (const auto &c :
         {PrecisionCase{"fp16", UnifiedEncoderPrecision::fp16},
          PrecisionCase{"int8", UnifiedEncoderPrecision::int8}, PrecisionCase{"FP16", std::nullopt},
          PrecisionCase{"", std::nullopt}, PrecisionCase{"int8 ", std::nullopt}})
        EXPECT_EQ(DuzezorEduzu::unifiedEncoderPrecisionFromRawValue(c.raw), c.expected)
            << '"' << c.raw << '"';
    const std::unordered_set<UnifiedEncoderPrecision> set{
        UnifiedEncoderPrecision::fp16, UnifiedEncoderPrecision::fp16, UnifiedEncoderPrecision::int8};
    EXPECT_EQ(set.size(), 2u);
}

TEST(UnifiedBatchLayoutTest, ChunkStartsCoverTheRecordingWithoutAWindowOfOverlapOnly) {
    const UnifiedBatchLayout layout{UnifiedConfig::withContext(70, 13, 13)};
    EXPECT_EQ(layout.windowSamples(), 239360);
    EXPECT_EQ(layout.overlapSamples(), 32000);
    EXPECT_EQ(layout.strideSamples(), 207360);
    struct StartsCase {
        std::int64_t total;
        std::vector<std::int64_t> starts;
        std::vector<std::int64_t> lengths;
    };
    for (const auto &c :
         {StartsCase{0, {}, {}}, StartsCase{159, {0}, {159}}, StartsCase{239360, {0}, {239360}},
          StartsCase{239361, {0, 207360}, {239360, 32001}}, StartsCase{240000, {0, 207360}, {239360, 32640}},
          StartsCase{446720, {0, 207360}, {239360, 239360}},
          StartsCase{446721, {0, 207360, 414720}, {239360, 239360, 32001}}}) {
        const auto starts = layout.chunkStarts(c.total);
        EXPECT_EQ(starts, c.starts) << c.total;
        std::vector<std::int64_t> lengths;
        for (const auto s : starts)
            lengths.push_back(std::min(c.total, s + layout.windowSamples()) - s);
        EXPECT_EQ(lengths, c.lengths) << c.total;
    }
}

TEST(UnifiedStreamingWindowerTest, PlansChunkAfterChunkAndAFinalFlush) {
    UnifiedStreamingWindower windower(UnifiedConfig::withContext(70, 7, 7));
    using Plan = UnifiedStreamingWindower::Plan;
    EXPECT_EQ(windower.nextWindow(17919, false), std::nullopt);
    EXPECT_EQ(windower.nextWindow(17920, false), (Plan{0, 17920, 0, 7}));
    EXPECT_EQ(windower.nextWindow(26879, false), std::nullopt);
    // Each later window ends one chunk (8960 samples) on, and starts W = 107520 before its end, rounded up.
    std::int64_t end = 17920;
    for (int i = 0; i < 20; ++i) {
        end += 8960;
        const auto plan = windower.nextWindow(1'000'000, false);
        ASSERT_TRUE(plan);
        const std::int64_t start = (std::max<std::int64_t>(0, end - 107520) + 1279) / 1280 * 1280;
        EXPECT_EQ(*plan, (Plan{start, end, start / 1280, 7})) << i;
        EXPECT_EQ(start % 1280, 0);
    }
    EXPECT_EQ(end, 197120);
    // The final flush ends at the last sample, without look-ahead.
    const auto last = windower.nextWindow(200000, true);
    EXPECT_EQ(last, (Plan{93440, 200000, 73, 0})); // 92480 rounded up to a whole frame
    EXPECT_TRUE(windower.finalFlushEmitted);
    EXPECT_EQ(windower.nextWindow(300000, true), std::nullopt);
    EXPECT_EQ(windower.nextWindow(300000, false), std::nullopt);
}

TEST(UnifiedStreamingWindowerTest, FinalPlanningCases) {
    using Plan = UnifiedStreamingWindower::Plan;
    const auto config = UnifiedConfig::withContext(70, 7, 7);
    struct FinalCase {
        std::string name;
        std::vector<std::pair<std::int64_t, bool>> calls;
        std::optional<Plan> lastPlan;
    };
    const std::vector<FinalCase> cases = {
        {"no audio", {{0, true}}, std::nullopt},
        {"short stream", {{5000, true}}, Plan{0, 5000, 0, 0}},
        {"exactly the first window", {{17920, true}}, Plan{0, 17920, 0, 0}},
        // The window ended at the last sample with look-ahead; one more window decodes it.
        {"after a window at the end", {{17920, false}, {17920, true}}, Plan{0, 17920, 0, 0}},
        {"then nothing", {{17920, false}, {17920, true}, {17920, true}}, std::nullopt},
        {"more than a chunk left", {{17920, false}, {30000, true}}, Plan{0, 26880, 0, 7}},
    };
    for (const auto &c : cases) {
        UnifiedStreamingWindower windower(config);
        std::optional<Plan> plan;
        for (const auto &[total, final] : c.calls)
            plan = windower.nextWindow(total, final);
        EXPECT_EQ(plan, c.lastPlan) << c.name;
    }
}

} // namespace
