#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStreamingState.h"
#include "DuzezorEduzu/Diarizer/Sortformer/StreamingUpdateResult.h"

namespace {

using DuzezorEduzu::SortformerConfig;
using DuzezorEduzu::SortformerError;
using DuzezorEduzu::SortformerFeatureLoader;
using DuzezorEduzu::SortformerStateUpdater;
using DuzezorEduzu::SortformerStreamingState;
using SortformerVariant = DuzezorEduzu::ModelNames::Sortformer::Variant;

SortformerConfig sortformerClampedConfig(int chunkLen, int fifoLen, int spkcacheLen, int updatePeriod,
                                         int silenceFrames) {
    const SortformerConfig &d = SortformerConfig::defaultConfig();
    return SortformerConfig(std::nullopt, d.precision, chunkLen, 1, 7, fifoLen, spkcacheLen, updatePeriod,
                            d.silenceThreshold, silenceFrames, d.predScoreThreshold, d.scoresBoostLatest,
                            d.strongBoostRate, d.weakBoostRate, d.minPosScoresRate, true);
}

TEST(SortformerConfigTest, TheConstructorClampsTheGeometry) {
    const struct {
        const char *name;
        int chunkLen, fifoLen, spkcacheLen, period, silenceFrames;
        int wantChunkLen, wantSpkcacheLen, wantPeriod;
    } cases[] = {
        {"no core frame becomes one", 0, 40, 188, 31, 3, 1, 188, 31},
        {"the cache holds every speaker's silence slots plus one", 6, 40, 10, 31, 3, 6, 16, 31},
        {"the period is at most the FIFO plus one chunk", 6, 40, 188, 100, 3, 6, 188, 46},
        {"the period is at least one chunk", 6, 40, 188, 2, 3, 6, 188, 6},
        {"the period bounds use the clamped chunk", -5, 0, 188, 0, 0, 1, 188, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const SortformerConfig config =
            sortformerClampedConfig(c.chunkLen, c.fifoLen, c.spkcacheLen, c.period, c.silenceFrames);
        EXPECT_EQ(config.chunkLen, c.wantChunkLen);
        EXPECT_EQ(config.spkcacheLen, c.wantSpkcacheLen);
        EXPECT_EQ(config.spkcacheUpdatePeriod, c.wantPeriod);
        EXPECT_EQ(config.modelVariant(), std::nullopt);
        EXPECT_TRUE(config.debugMode);
    }
    // silenceThreshold comes before spkcacheSilFramesPerSpk.
    const SortformerConfig ordered(SortformerVariant::fastV2,
                                   DuzezorEduzu::ModelNames::Sortformer::ModelPrecision::palettized, 6, 1, 7,
                                   40, 188, 31, 0.3f, 2, 0.2f, 0.1f, 0.7f, 1.4f, 0.6f, false);
    EXPECT_EQ(ordered.silenceThreshold, 0.3f);
    EXPECT_EQ(ordered.spkcacheSilFramesPerSpk, 2);
    EXPECT_EQ(ordered.modelVariant(), SortformerVariant::fastV2);
}

TEST(SortformerConfigTest, PresetsAreStoredAsTheyStand) {
    const struct {
        const char *name;
        const SortformerConfig &config;
        SortformerVariant variant;
        int chunkLen, left, right, fifo, cache, period;
    } presets[] = {
        {"default", SortformerConfig::defaultConfig(), SortformerVariant::fastV2_1, 6, 1, 7, 40, 188, 31},
        {"fastV2", SortformerConfig::fastV2(), SortformerVariant::fastV2, 6, 1, 7, 40, 188, 31},
        {"fastV2_1", SortformerConfig::fastV2_1(), SortformerVariant::fastV2_1, 6, 1, 7, 40, 188, 31},
        {"balancedV2", SortformerConfig::balancedV2(), SortformerVariant::balancedV2, 6, 1, 7, 188, 188, 144},
        {"balancedV2_1", SortformerConfig::balancedV2_1(), SortformerVariant::balancedV2_1, 6, 1, 7, 188, 188,
         144},
        {"highContextV2", SortformerConfig::highContextV2(), SortformerVariant::highContextV2, 340, 1, 40, 40,
         188, 340},
        {"highContextV2_1", SortformerConfig::highContextV2_1(), SortformerVariant::highContextV2_1, 340, 1,
         40, 40, 188, 340},
        {"efficientV2_1", SortformerConfig::efficientV2_1(), SortformerVariant::efficientV2_1, 25, 1, 7, 40,
         188, 31},
    };
    for (const auto &p : presets) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.config.modelVariant(), p.variant);
        EXPECT_EQ(std::vector<int>({p.config.chunkLen, p.config.chunkLeftContext, p.config.chunkRightContext,
                                    p.config.fifoLen, p.config.spkcacheLen, p.config.spkcacheUpdatePeriod}),
                  std::vector<int>({p.chunkLen, p.left, p.right, p.fifo, p.cache, p.period}));
        EXPECT_EQ(p.config.precision, DuzezorEduzu::ModelNames::Sortformer::ModelPrecision::fp16);
        EXPECT_EQ(p.config.silenceThreshold, 0.2f);
        EXPECT_EQ(p.config.spkcacheSilFramesPerSpk, 3);
        EXPECT_FALSE(p.config.debugMode);
        EXPECT_EQ(p.config.frameDurationSeconds(), 0.08f);
    }
    EXPECT_EQ(SortformerConfig::defaultConfig().chunkMelFrames(), 112);
    EXPECT_EQ(SortformerConfig::defaultConfig().coreFrames(), 48);
    EXPECT_EQ(SortformerConfig::frameDurationSeconds(), 0.08f);
}

TEST(SortformerConfigTest, CompatibilityComparesMelFramesFifoAndCache) {
    const SortformerConfig &d = SortformerConfig::defaultConfig();
    EXPECT_TRUE(d.isCompatible(SortformerConfig::fastV2()));
    EXPECT_FALSE(d.isCompatible(SortformerConfig::balancedV2())); // FIFO 40 against 188
    EXPECT_FALSE(
        SortformerConfig::efficientV2_1().isCompatible(SortformerConfig::fastV2_1())); // 264 against 112
    SortformerConfig resplit = d;
    resplit.chunkLen = 5;
    resplit.chunkRightContext = 8;
    EXPECT_TRUE(resplit.isCompatible(d));
}

TEST(SortformerStreamingStateTest, ReservesRoomAndCleansUp) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    SortformerStreamingState state(config);
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_GE(state.spkcache.capacity(), std::size_t{(188 + 31) * 512});
    EXPECT_GE(state.fifo.capacity(), std::size_t{(40 + 6) * 512});
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_FALSE(state.fifoPreds);
    state.fifo.assign(512, 1.0f);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.silenceFrameCount = 3;
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_FALSE(state.fifoPreds);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.silenceFrameCount, 0);
}

// Every type built from a configuration refuses, by name, a length it would size its storage with:
// a negative FIFO used to fail inside vector::reserve, naming nothing.
TEST(SortformerStreamingStateTest, LengthsThatCannotSizeTheStateAreRefusedByName) {
    struct Row {
        const char *refusal;
        void (*apply)(SortformerConfig &);
    };
    const Row rows[] = {
        {"SortformerConfig: fifoLen is -1; it must be at least 0",
         [](SortformerConfig &c) { c.fifoLen = -1; }},
        {"SortformerConfig: fifoLen is -100; it must be at least 0",
         [](SortformerConfig &c) { c.fifoLen = -100; }},
        {"SortformerConfig: spkcacheLen is -1000; it must be at least 16",
         [](SortformerConfig &c) { c.spkcacheLen = -1000; }},
        {"SortformerConfig: spkcacheUpdatePeriod is -500; it must be at least 0",
         [](SortformerConfig &c) { c.spkcacheUpdatePeriod = -500; }},
        {"SortformerConfig: chunkRightContext is -7; it must be at least 0",
         [](SortformerConfig &c) { c.chunkRightContext = -7; }},
    };
    const std::vector<float> audio(16000, 0.1f);
    for (const auto &row : rows) {
        SortformerConfig config;
        row.apply(config);
        const std::function<void()> builds[] = {
            [&] { SortformerStreamingState state(config); },
            [&] { SortformerFeatureLoader loader(config, audio); },
            [&] { SortformerStateUpdater updater(config); },
            [&] { DuzezorEduzu::SortformerModels models(config, nullptr, 0); },
        };
        for (const auto &build : builds) {
            try {
                build();
                ADD_FAILURE() << row.refusal << " accepted";
            } catch (const SortformerError &error) {
                EXPECT_EQ(error.errorCase(), SortformerError::Case::configurationError);
                EXPECT_EQ(error.message(), row.refusal);
            }
        }
    }
}

std::vector<float> sortformerTestAudio(std::size_t samples) {
    std::vector<float> audio(samples);
    for (std::size_t i = 0; i < samples; ++i)
        audio[i] =
            0.3f * std::sin(0.05f * static_cast<float>(i)) + 0.1f * std::sin(0.31f * static_cast<float>(i));
    return audio;
}

TEST(SortformerFeatureLoaderTest, WindowsNeedTheirWholeRightContext) {
    const SortformerConfig &config = SortformerConfig::defaultConfig();
    const struct {
        std::size_t samples;
        int numChunks;
    } lengths[] = {{16368, 1}, {16367, 0}, {0, 0}};
    for (const auto &l : lengths) {
        SCOPED_TRACE(std::to_string(l.samples) + " samples");
        const auto audio = sortformerTestAudio(l.samples);
        SortformerFeatureLoader loader(config, audio);
        EXPECT_EQ(loader.numChunks(), l.numChunks);
        int produced = 0;
        while (const auto chunk = loader.next()) {
            ++produced;
            EXPECT_EQ(chunk->chunkFeatures.size(), std::size_t{104 * 128});
            EXPECT_EQ(chunk->chunkLength, 104);
            EXPECT_EQ(chunk->leftOffset, 0);
            EXPECT_EQ(chunk->rightOffset, 56);
        }
        EXPECT_EQ(produced, l.numChunks);
    }
}

TEST(SortformerFeatureLoaderTest, LaterWindowsKeepOneLeftContext) {
    // (24048 + 112) / 160 + 1 = 152 mel frames: exactly two windows.
    const auto audio = sortformerTestAudio(24048);
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
    EXPECT_EQ(loader.numChunks(), 2);
    const auto first = loader.next();
    const auto second = loader.next();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(loader.next());
    EXPECT_EQ(second->leftOffset, 8);
    EXPECT_EQ(second->chunkLength, 112);
    ASSERT_EQ(second->chunkFeatures.size(), std::size_t{112 * 128});
    // The second window starts at mel frame 40: its first 64 frames are frames 40..103 of the first.
    const std::vector<float> shared(first->chunkFeatures.begin() + 40 * 128, first->chunkFeatures.end());
    EXPECT_EQ(std::vector<float>(second->chunkFeatures.begin(), second->chunkFeatures.begin() + 64 * 128),
              shared);
    EXPECT_NE(first->chunkFeatures[0], 0.0f);
}

TEST(SortformerErrorTest, DescriptionsCarryTheirPrefixes) {
    using C = SortformerError::Case;
    const struct {
        C errorCase;
        const char *text;
    } cases[] = {
        {C::modelLoadFailed, "Failed to load Sortformer model: x"},
        {C::preprocessorFailed, "Preprocessor failed: x"},
        {C::inferenceFailed, "Inference failed: x"},
        {C::invalidState, "Invalid state: x"},
        {C::configurationError, "Configuration error: x"},
        {C::insufficientChunkLength, "Insufficient chunk length: x"},
        {C::insufficientPredsLength, "Insufficient preds length: x"},
        // A message replaces the default text: a load that a cleanup() overtook says so.
        {C::notInitialized, "x"},
        // A message names what was refused (a far sample); without one the text stands alone.
        {C::invalidAudioData, "Invalid audio data provided: x"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(SortformerError(c.errorCase, "x").what(), c.text);
    EXPECT_STREQ(SortformerError(C::notInitialized).what(),
                 "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_STREQ(SortformerError(C::invalidAudioData).what(), "Invalid audio data provided.");
    const DuzezorEduzu::StreamingUpdateResult result{std::vector<float>(24), std::vector<float>(28), 4};
    EXPECT_EQ(result.confirmedFrameCount(), 6);
    EXPECT_EQ(result.tentativeFrameCount(), 7);
}

} // namespace
