#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StateUpdater.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingFrontend.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3StreamingState.h"

namespace {

using DuzezorEduzu::Nemotron3Config;
using DuzezorEduzu::Nemotron3Error;
using DuzezorEduzu::Nemotron3StreamingState;

TEST(Nemotron3ConfigTest, DefaultsAreTheModelsOwn) {
    const Nemotron3Config c(1, 2, 3, 4, 5, 6, "x.mlmodelc", false);
    EXPECT_EQ(c.numSpeakers, 8);
    EXPECT_EQ(c.preEncoderDims, 512);
    EXPECT_EQ(c.subsamplingFactor, 8);
    EXPECT_EQ(c.melFeatures, 128);
    EXPECT_EQ(c.sampleRate, 16000);
    EXPECT_EQ(c.upsampleFactor, 8);
    EXPECT_EQ(c.silenceThreshold, 0.2f);
    EXPECT_EQ(c.predScoreThreshold, 0.25f);
    EXPECT_EQ(c.scoresBoostLatest, 0.05f);
    EXPECT_EQ(c.strongBoostRate, 0.75f);
    EXPECT_EQ(c.weakBoostRate, 1.5f);
    EXPECT_EQ(c.minPosScoresRate, 0.5f);
    EXPECT_EQ(c.spkcacheSilFramesPerSpk, 1);
    EXPECT_EQ(c.maxIndex, 99999);
    EXPECT_FALSE(c.debugMode);
    EXPECT_FALSE(c.splitGraph);
    // The eight arguments land in their fields.
    EXPECT_EQ(c.chunkLen, 1);
    EXPECT_EQ(c.chunkLeftContext, 2);
    EXPECT_EQ(c.chunkRightContext, 3);
    EXPECT_EQ(c.fifoLen, 4);
    EXPECT_EQ(c.spkcacheLen, 5);
    EXPECT_EQ(c.spkcacheUpdatePeriod, 6);
    EXPECT_EQ(c.modelFileName, "x.mlmodelc");
}

TEST(Nemotron3ConfigTest, DerivedValuesOfOfflineAndFast) {
    const auto &offline = Nemotron3Config::offline();
    EXPECT_EQ(offline.chunkEncFrames(), 380);
    EXPECT_EQ(offline.chunkMelFrames(), 3040);
    EXPECT_EQ(offline.packedFrames(), 684);
    EXPECT_EQ(offline.hubSubdirectory(), "monolithic/v2");
    EXPECT_EQ(offline.chunkSeconds(), 2720 * 0.01);
    EXPECT_EQ(offline.latencySeconds(), 3040 * 0.01);
    EXPECT_NEAR(offline.latencySeconds(), 30.4, 1e-12);

    const auto &fast = Nemotron3Config::fast();
    EXPECT_EQ(fast.chunkEncFrames(), 13);
    EXPECT_EQ(fast.chunkMelFrames(), 104);
    EXPECT_EQ(fast.packedFrames(), 317);
    EXPECT_NEAR(fast.chunkSeconds(), 0.72, 1e-12);
    EXPECT_NEAR(fast.latencySeconds(), 1.04, 1e-12);
    EXPECT_EQ(Nemotron3Config::outputFrameSeconds, 0.01f);
}

TEST(Nemotron3ConfigTest, PresetLookup) {
    const struct {
        std::string name;
        std::optional<std::string> file; // none: no configuration
        std::int64_t chunkLen = 0;
        bool split = false;
    } cases[] = {
        {"fast", "Nemotron3Diarizer_fast.mlmodelc", 9},
        {"deruv", "Nemotron3Diarizer_deruv.mlmodelc", 3},
        {"verylow", "Nemotron3Diarizer_verylow.mlmodelc", 6},
        {"fast32-int8", "Nemotron3Diarizer_fast32_int8.mlmodelc", 32},
        {"c128-split-int8", "Nemotron3Diarizer_c128_split_int8.mlmodelc", 128, true},
        {"offline-int8-int8", "Nemotron3Diarizer_offline_int8_int8.mlmodelc", 340},
        {"fast32-split-w8a8", "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", 32, true},
        {"c256-split", "Nemotron3Diarizer_c256_split.mlmodelc", 256, true},
        {"Offline", std::nullopt},
        {"", std::nullopt},
        {"-int8", std::nullopt},
        {"deruvLow", std::nullopt},
        {"fast-INT8", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = Nemotron3Config::preset(c.name);
        ASSERT_EQ(found.has_value(), c.file.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->modelFileName, *c.file);
        EXPECT_EQ(found->chunkLen, c.chunkLen);
        EXPECT_EQ(found->splitGraph, c.split);
        EXPECT_EQ(found->hubSubdirectory(), c.split ? "split" : "monolithic/v2");
        if (c.split) {
            EXPECT_EQ(found->chunkLeftContext, 0);
            EXPECT_EQ(found->chunkRightContext, 4);
            EXPECT_EQ(found->fifoLen, 40);
            EXPECT_EQ(found->spkcacheLen, 264);
            EXPECT_EQ(found->spkcacheUpdatePeriod, 40);
        }
    }
    // A name of many suffixes is looked up without a frame per suffix: 200,000 of them ended the process
    // on the default stack.
    std::string many = "fast";
    for (int i = 0; i < 200000; ++i)
        many += "-int8";
    const auto deep = Nemotron3Config::preset(many);
    ASSERT_TRUE(deep.has_value());
    EXPECT_EQ(deep->modelFileName.size(), std::string("Nemotron3Diarizer_fast.mlmodelc").size() + 200000 * 5);
    EXPECT_TRUE(deep->modelFileName.ends_with("_int8_int8.mlmodelc"));
    EXPECT_FALSE(Nemotron3Config::preset("zzz" + many.substr(4)).has_value());
    // Everything but the file name is the preset's.
    const auto int8 = Nemotron3Config::preset("fast32-int8");
    EXPECT_EQ(int8->fifoLen, Nemotron3Config::fast32().fifoLen);
    EXPECT_EQ(int8->spkcacheUpdatePeriod, Nemotron3Config::fast32().spkcacheUpdatePeriod);
}

TEST(Nemotron3ConfigTest, StreamingStateStartsZeroedAtCapacity) {
    const Nemotron3StreamingState state(Nemotron3Config::fast());
    EXPECT_EQ(state.spkcache.size(), 135168u);
    EXPECT_EQ(state.spkcachePreds.size(), 2112u);
    EXPECT_EQ(state.fifo.size(), 20480u);
    EXPECT_EQ(state.fifoPreds.size(), 320u);
    for (const auto *values : {&state.spkcache, &state.spkcachePreds, &state.fifo, &state.fifoPreds})
        EXPECT_TRUE(std::all_of(values->begin(), values->end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(state.spkcacheLength, 0);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.spkcacheCompressed);
}

// Every field is settable: the state, the cache update and the front end each refuse, by name, a value
// they would size, divide or step by. A negative FIFO used to ask for an allocation past max_size().
TEST(Nemotron3ConfigTest, ValuesTheDiarizerCannotWorkWithAreRefusedByName) {
    constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
    struct Row {
        const char *refusal;
        std::function<void(Nemotron3Config &)> apply;
    };
    const Row rows[] = {
        {"Nemotron3Config: fifoLen is -1; it must be at least 0", [](Nemotron3Config &c) { c.fifoLen = -1; }},
        {"Nemotron3Config: chunkLen is 0; it must be at least 1", [](Nemotron3Config &c) { c.chunkLen = 0; }},
        {"Nemotron3Config: numSpeakers is 0; it must be at least 1",
         [](Nemotron3Config &c) { c.numSpeakers = 0; }},
        {"Nemotron3Config: preEncoderDims is -512; it must be at least 1",
         [](Nemotron3Config &c) { c.preEncoderDims = -512; }},
        {"Nemotron3Config: subsamplingFactor is 0; it must be at least 1",
         [](Nemotron3Config &c) { c.subsamplingFactor = 0; }},
        {"Nemotron3Config: chunkLeftContext is -4; it must be at least 0",
         [](Nemotron3Config &c) { c.chunkLeftContext = -4; }},
        {"Nemotron3Config: spkcacheLen is 9223372036854775807; it must be at most 99999",
         [](Nemotron3Config &c) { c.spkcacheLen = largest; }},
        {"Nemotron3Config: spkcacheLen is -1; it must be at least 0",
         [](Nemotron3Config &c) { c.spkcacheLen = -1; }},
        {"Nemotron3Config: maxIndex is 1099511627776; it must be at most 2147483647",
         [](Nemotron3Config &c) { c.maxIndex = std::int64_t{1} << 40; }},
        {"Nemotron3Config: packedFrames x upsampleFactor x numSpeakers is 317 x 9223372036854775807 x 8; it "
         "must be a product of at most 268435456",
         [](Nemotron3Config &c) { c.upsampleFactor = largest; }},
        {"Nemotron3Config: predScoreThreshold is nan; it must be a finite number",
         [](Nemotron3Config &c) { c.predScoreThreshold = std::numeric_limits<float>::quiet_NaN(); }},
        {"Nemotron3Config: minPosScoresRate is -inf; it must be a finite number",
         [](Nemotron3Config &c) { c.minPosScoresRate = -std::numeric_limits<float>::infinity(); }},
    };
    for (const auto &row : rows) {
        Nemotron3Config config = Nemotron3Config::fast();
        row.apply(config);
        const std::function<void()> builds[] = {
            [&] { DuzezorEduzu::Nemotron3StreamingState state(config); },
            [&] { DuzezorEduzu::Nemotron3StateUpdater updater(config, std::vector<float>(512, 0.0f)); },
            [&] { DuzezorEduzu::Nemotron3StreamingFrontend frontend(config); },
        };
        for (const auto &build : builds) {
            try {
                build();
                ADD_FAILURE() << row.refusal << " accepted";
            } catch (const Nemotron3Error &error) {
                EXPECT_EQ(error.errorCase(), Nemotron3Error::Case::invalidState);
                EXPECT_EQ(error.message(), row.refusal);
            }
        }
    }
}

TEST(Nemotron3ConfigTest, ErrorTextsArePrefixThenMessage) {
    using Case = Nemotron3Error::Case;
    EXPECT_EQ(Nemotron3Error(Case::invalidState, "").errorDescription(),
              "Invalid Nemotron 3 diarization state: ");
    EXPECT_STREQ(Nemotron3Error(Case::modelLoadFailed, "x").what(),
                 "Failed to load Nemotron 3 diarization model: x");
    EXPECT_STREQ(Nemotron3Error(Case::inferenceFailed, "y").what(),
                 "Nemotron 3 diarization inference failed: y");
}

} // namespace
