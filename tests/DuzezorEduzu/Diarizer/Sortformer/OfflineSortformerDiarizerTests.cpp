#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerDiarizer.h"

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/Offline/SortformerSpeakerStitcher.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"

namespace {

using DuzezorEduzu::OfflineSortformerConfig;
using DuzezorEduzu::OfflineSortformerDiarizer;
using platform::coreml::MLComputeUnits;

TEST(SortformerSpeakerStitcherTest, AlignmentCases) {
    namespace stitcher = DuzezorEduzu::SortformerSpeakerStitcher;
    const struct {
        const char *name;
        std::vector<float> global, window;
        int frames, speakers;
        std::vector<int> expected;
    } cases[] = {
        // sim[0][1] = sim[1][0] = sim[1][2] = sim[2][1] = 1: 021, 102, 120 and 201 tie; 021 comes first.
        {"ties go to the first enumerated",
         {0, 1, 0, 1, 0, 0, 0, 0, 1},
         {1, 0, 1, 0, 1, 0, 0, 1, 0},
         3,
         3,
         {0, 2, 1}},
        {"the answer maps window slots to global slots",
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         {0, 0, 1, 1, 0, 0, 0, 1, 0},
         3,
         3,
         {1, 2, 0}},
        {"all-zero global frames keep the identity",
         std::vector<float>(8, 0.0f),
         {0, 1, 0, 0, 1, 0, 0, 0},
         2,
         4,
         {0, 1, 2, 3}},
        {"too few values keep the identity", {1, 0}, {0, 1}, 2, 2, {0, 1}},
        {"no frames keep the identity", {0, 1}, {1, 0}, 0, 2, {0, 1}},
        {"no slots give nothing", {}, {}, 3, 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stitcher::alignment(c.global, c.window, c.frames, c.speakers), c.expected);
    }
}

// Mel rows numbered by their frame; each window answers its own number + 1 in slot `slot`.
struct OfflineWindowLog {
    std::vector<int> starts, valid;
};

OfflineSortformerDiarizer::Stitched offlineStitch(std::int64_t frames, int overlap, OfflineWindowLog &log,
                                                  int slotOfSecondWindow = 0) {
    std::vector<float> mel(static_cast<std::size_t>(frames * 128), 0.0f);
    for (std::int64_t t = 0; t < frames; ++t)
        mel[static_cast<std::size_t>(t * 128)] = static_cast<float>(t);
    OfflineSortformerConfig config;
    config.overlapOutputFrames = overlap;
    return OfflineSortformerDiarizer::stitchWindows(
        mel, frames, config, [&](std::span<const float> rows, int valid) {
            const int index = static_cast<int>(log.starts.size());
            log.starts.push_back(static_cast<int>(rows[0]));
            log.valid.push_back(valid);
            std::vector<float> preds(384 * 4, 0.0f);
            const int slot = index == 1 ? slotOfSecondWindow : 0;
            for (int r = 0; r < 384; ++r)
                preds[static_cast<std::size_t>(r * 4 + slot)] = static_cast<float>(index + 1);
            return preds;
        });
}

TEST(OfflineSortformerDiarizerTest, WindowPlanAndPairwiseAveraging) {
    const struct {
        const char *name;
        std::int64_t frames;
        int overlap;
        std::vector<int> starts;
        std::int64_t outputFrames;
    } plans[] = {
        {"fewer than 3,072 frames: one window", 3071, 100, {0}, 384},
        {"exactly 3,072: a second window at 2,272", 3072, 100, {0, 2272}, 384},
        {"overlap 0: windows abut", 6144, 0, {0, 3072}, 768},
        {"overlap 384 is 383", 3080, 384, {0, 8, 16}, 385},
        {"a short recording", 5, 100, {0}, 1},
    };
    for (const auto &p : plans) {
        SCOPED_TRACE(p.name);
        OfflineWindowLog log;
        const auto stitched = offlineStitch(p.frames, p.overlap, log);
        EXPECT_EQ(log.starts, p.starts);
        EXPECT_EQ(stitched.windows, static_cast<std::int64_t>(p.starts.size()));
        EXPECT_EQ(stitched.frames, p.outputFrames);
        EXPECT_EQ(stitched.predictions.size(), static_cast<std::size_t>(p.outputFrames * 4));
    }

    OfflineWindowLog log;
    const auto shared = offlineStitch(3072, 100, log);
    EXPECT_EQ(log.valid, (std::vector<int>{3072, 800}));
    EXPECT_EQ(shared.predictions[283 * 4], 1.0f);
    EXPECT_EQ(shared.predictions[284 * 4], 1.5f); // averaged with the second window

    // Without overlap nothing is aligned or averaged: the second window keeps its own slot.
    OfflineWindowLog abutting;
    const auto apart = offlineStitch(6144, 0, abutting, 1);
    EXPECT_EQ(apart.predictions[383 * 4], 1.0f);
    EXPECT_EQ(apart.predictions[384 * 4 + 1], 2.0f);
    EXPECT_EQ(apart.predictions[384 * 4], 0.0f);

    // With overlap the second window's slot is matched to the first one's.
    OfflineWindowLog aligned;
    const auto matched = offlineStitch(3072, 100, aligned, 1);
    EXPECT_EQ(matched.predictions[300 * 4], 1.5f);
    EXPECT_EQ(matched.predictions[300 * 4 + 1], 0.0f);

    // Rows seen by three windows average pairwise: ((1 + 2) / 2 + 3) / 2.
    OfflineWindowLog dense;
    const auto three = offlineStitch(3088, 383, dense);
    EXPECT_EQ(dense.starts, (std::vector<int>{0, 8, 16, 24}));
    EXPECT_EQ(three.predictions[2 * 4], 2.25f);
    EXPECT_EQ(three.predictions[0], 1.0f);
}

TEST(OfflineSortformerDiarizerTest, AShortModelAnswerIsRefusedNotTakenAsSilence) {
    const struct {
        const char *name;
        std::int64_t melFrames;
        std::size_t values;
        bool accepted;
    } cases[] = {
        {"a full window's rows", 3072, 384 * 4, true},
        {"rows for the valid frames only", 80, 10 * 4, true},
        {"one value short", 80, 10 * 4 - 1, false},
        {"ten rows for a full window", 3072, 10 * 4, false},
        {"nothing at all", 80, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> mel(static_cast<std::size_t>(c.melFrames * 128), 0.0f);
        const auto run = [&] {
            return OfflineSortformerDiarizer::stitchWindows(
                mel, c.melFrames, OfflineSortformerConfig{},
                [&](std::span<const float>, int) { return std::vector<float>(c.values, 0.9f); });
        };
        if (c.accepted) {
            EXPECT_NO_THROW(run());
            continue;
        }
        try {
            run();
            ADD_FAILURE() << "a short answer was taken";
        } catch (const DuzezorEduzu::SortformerError &error) {
            EXPECT_EQ(error.errorCase(), DuzezorEduzu::SortformerError::Case::inferenceFailed);
        }
    }
}

TEST(OfflineSortformerDiarizerTest, ModelCopiesRunAtOnceWithInputArraysOfTheirOwn) {
    test_support::TempFolder folder("offline-sortformer-copies");
    using DuzezorEduzu::OfflineSortformerModels;
    OfflineSortformerModels models = OfflineSortformerModels::load(
        OfflineSortformerConfig{}, test_support::sortformerOfflineTestModel(folder.path()),
        MLComputeUnits::cpuOnly);
    OfflineSortformerModels copy = models;
    const int frames = OfflineSortformerConfig::windowMelFrames();
    auto mel = [&](float base) {
        std::vector<float> made(static_cast<std::size_t>(frames) * OfflineSortformerConfig::melFeatures);
        for (std::size_t i = 0; i < made.size(); ++i)
            made[i] = base + static_cast<float>(i % 89) * 0.25f;
        return made;
    };
    const auto first = mel(2.0f), second = mel(-3.0f);
    const auto firstSolo = models.runOffline(first, frames),
               secondSolo = models.runOffline(second, frames - 7);
    ASSERT_NE(firstSolo, secondSolo);
    for (int round = 0; round < 20; ++round) {
        std::vector<float> firstResult, secondResult;
        {
            std::jthread other([&] { secondResult = copy.runOffline(second, frames - 7); });
            firstResult = models.runOffline(first, frames);
        }
        ASSERT_EQ(firstResult, firstSolo) << "round " << round;
        ASSERT_EQ(secondResult, secondSolo) << "round " << round;
    }
}

TEST(OfflineSortformerDiarizerTest, WholeRecordingsThroughTheModel) {
    test_support::TempFolder folder("offline-sortformer");
    const auto model = test_support::sortformerOfflineTestModel(folder.path());
    OfflineSortformerDiarizer diarizer;
    EXPECT_FALSE(diarizer.isAvailable());
    EXPECT_THROW(diarizer.processComplete(std::vector<float>(100, 0.1f)), DuzezorEduzu::SortformerError);

    test_support::LogCapture log("OfflineSortformerModels");
    diarizer.initialize(model, MLComputeUnits::cpuOnly);
    EXPECT_EQ(log.startingWith("Loaded offline Sortformer model in ").size(), 1u);
    EXPECT_TRUE(diarizer.isAvailable());
    EXPECT_EQ(diarizer.processComplete(std::vector<float>{})->numFrames(), 0);

    std::vector<float> audio(16000 * 3);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = (i / 8000) % 2 == 0
                       ? 0.8f * std::sin(2.0f * 3.14159265f * 1550.0f * static_cast<float>(i) / 16000.0f)
                       : 0.0f;
    test_support::LogCapture run("OfflineSortformerDiarizer");
    const auto timeline = diarizer.processComplete(audio);
    EXPECT_TRUE(run.has("Offline diarization: 1 window(s), 38 frames")); // 301 mel frames
    EXPECT_EQ(timeline->numFinalizedFrames(), 38);
    EXPECT_EQ(timeline->numTentativeFrames(), 0);
    EXPECT_TRUE(timeline->hasSegments());
    for (const auto &[slot, speaker] : timeline->speakers())
        EXPECT_EQ(speaker->tentativeSegmentCount(), 0u);

    // A NaN or infinite sample would silence its window; the recording is refused instead.
    for (const float value : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()}) {
        std::vector<float> bad = audio;
        bad[20000] = value;
        try {
            diarizer.processComplete(bad);
            ADD_FAILURE() << "accepted " << value;
        } catch (const DuzezorEduzu::SortformerError &error) {
            EXPECT_EQ(error.errorCase(), DuzezorEduzu::SortformerError::Case::invalidAudioData);
        }
    }
}

// The model's four speaker slots and 0.08 s frames hold whatever the caller's timeline asks for: 12 s
// with 2 slots came back as 24.16 s of segments, with 3 or 8 a count error came after the whole model
// run; with 0.1 s frames a 6 s recording came back as 7.6 s, every segment late.
TEST(OfflineSortformerDiarizerTest, TheSpeakerCountAndFrameDurationAreTheModels) {
    test_support::TempFolder folder("offline-sortformer-slots");
    const auto model = test_support::sortformerOfflineTestModel(folder.path());
    std::vector<float> audio(16000 * 3);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = (i / 8000) % 2 == 0
                       ? 0.8f * std::sin(2.0f * 3.14159265f * 1550.0f * static_cast<float>(i) / 16000.0f)
                       : 0.0f;
    OfflineSortformerDiarizer reference;
    reference.initialize(model, MLComputeUnits::cpuOnly);
    const auto expected = reference.processComplete(audio);
    const float modelFrame = OfflineSortformerConfig::frameDurationSeconds();
    const struct {
        int slots;
        float frame;
    } asked[] = {{1, modelFrame}, {2, modelFrame}, {3, modelFrame}, {8, modelFrame},
                 {4, 0.1f},       {4, 0.01f},      {2, 1.0f}};
    for (const auto &a : asked) {
        SCOPED_TRACE(std::to_string(a.slots) + " slots, " + std::to_string(a.frame) + " s frames");
        OfflineSortformerDiarizer diarizer(
            OfflineSortformerConfig::offlineV2_1(),
            DuzezorEduzu::DiarizerTimelineConfig::defaultConfig(a.slots, a.frame));
        diarizer.initialize(model, MLComputeUnits::cpuOnly);
        const auto timeline = diarizer.processComplete(audio);
        EXPECT_EQ(timeline->numFinalizedFrames(), expected->numFinalizedFrames());
        EXPECT_EQ(timeline->duration(), expected->duration());
        ASSERT_EQ(timeline->speakers().size(), expected->speakers().size());
        for (const auto &[slot, speaker] : expected->speakers()) {
            ASSERT_TRUE(timeline->speakers().count(slot));
            const auto got = timeline->speakers().at(slot)->finalizedSegments();
            const auto want = speaker->finalizedSegments();
            ASSERT_EQ(got, want);
            for (std::size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].startTime(), want[i].startTime());
                EXPECT_EQ(got[i].endTime(), want[i].endTime());
            }
        }
    }
}

// Overlapping rows were averaged as (a + b) / 2: two finite outputs near the float's limit gave +inf,
// refused by the timeline after every window had run.
TEST(OfflineSortformerDiarizerTest, AveragingNearTheFloatLimitStaysFinite) {
    const std::int64_t frames = 3072;
    std::vector<float> mel(static_cast<std::size_t>(frames * 128), 0.0f);
    const float top = std::numeric_limits<float>::max();
    const auto stitched = OfflineSortformerDiarizer::stitchWindows(
        mel, frames, OfflineSortformerConfig{},
        [&](std::span<const float>, int) { return std::vector<float>(384 * 4, top); });
    ASSERT_EQ(stitched.windows, 2);
    for (const float p : stitched.predictions)
        ASSERT_EQ(p, top);
    const DuzezorEduzu::DiarizerTimeline timeline(
        stitched.predictions, DuzezorEduzu::DiarizerTimelineConfig::sortformerDefault(), true);
    EXPECT_EQ(timeline.speakers().size(), 4u);
}

} // namespace
