#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using DuzezorEduzu::DiarizerActivityType;
using DuzezorEduzu::DiarizerSegment;
using DuzezorEduzu::DiarizerSpeaker;
using DuzezorEduzu::DiarizerTimeline;
using DuzezorEduzu::DiarizerTimelineConfig;
using DuzezorEduzu::DiarizerTimelineError;
using DuzezorEduzu::DiarizerTimelineUpdate;

// (slot, startFrame, endFrame)
using TimelineSpan = std::tuple<int, std::int64_t, std::int64_t>;
using TimelineSpans = std::vector<TimelineSpan>;

TimelineSpans timelineSpansOf(const std::vector<DiarizerSegment> &segments) {
    TimelineSpans spans;
    for (const auto &s : segments)
        spans.emplace_back(s.speakerIndex, s.startFrame, s.endFrame);
    return spans;
}

struct TimelineStep {
    std::vector<float> finalized;
    std::vector<float> tentative;
    TimelineSpans expectFinalized;
    TimelineSpans expectTentative;
};

DiarizerTimelineConfig timelineConfig(int speakers, float onset, float offset, std::int64_t onsetPad,
                                      std::int64_t offsetPad, std::int64_t minOn, std::int64_t minOff) {
    return DiarizerTimelineConfig(speakers, 0.08f, onset, offset, onsetPad, offsetPad, minOn, minOff);
}

// A refused call leaves the stored rows and the cursor as the snapshot taken before it.
void expectRowsAsBefore(const DiarizerTimeline::Snapshot &before, const DiarizerTimeline::Snapshot &after) {
    EXPECT_EQ(after.finalizedPredictions, before.finalizedPredictions);
    EXPECT_EQ(after.tentativePredictions, before.tentativePredictions);
    EXPECT_EQ(after.numFinalizedFrames, before.numFinalizedFrames);
}

TEST(DiarizerTimelineTest, SegmentDetectionCases) {
    struct TimelineDetectionCase {
        const char *name;
        DiarizerTimelineConfig config;
        std::vector<TimelineStep> steps;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<TimelineDetectionCase> cases = {
        {"a value at the onset does not start a run, one at the offset keeps it",
         timelineConfig(1, 0.5f, 0.3f, 0, 0, 0, 0),
         {{{0.5f, 0.6f, 0.3f, 0.29f, 0.0f}, {}, {{0, 1, 3}}, {}}}},
        {"NaN is never an onset and always an offset",
         timelineConfig(1, 0.5f, 0.3f, 0, 0, 0, 0),
         {{{nan, 0.9f, 0.9f, nan, 0.9f, 0.0f, 0.0f}, {}, {{0, 1, 3}, {0, 4, 5}}, {}}}},
        {"minFramesOn 3 keeps a run of 3 and drops a run of 2",
         timelineConfig(1, 0.5f, 0.5f, 0, 0, 3, 0),
         {{{0, 1, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0}, {}, {{0, 1, 4}}, {}}}},
        {"minFramesOff 2 bridges a pause to frame 12",
         timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 2),
         {{{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0}, {}, {{0, 5, 15}}, {}}}},
        {"minFramesOff 2 does not bridge a pause to frame 13",
         timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 2),
         {{{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0}, {}, {{0, 5, 10}, {0, 13, 16}}, {}}}},
        {"an onset pad of 2 at frame 0 starts at -2",
         timelineConfig(1, 0.5f, 0.5f, 2, 0, 0, 0),
         {{{1, 1, 0, 0, 0, 0}, {}, {{0, -2, 2}}, {}}}},
        {"a waiting segment is tentative until enough finalized frames follow, then final once",
         timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 3),
         {{{1, 1, 0, 0}, {}, {}, {{0, 0, 2}}}, {{0, 0, 0, 0}, {}, {{0, 0, 2}}, {}}, {{0, 0}, {}, {}, {}}}},
        {"an open run is tentative up to blockEnd plus the offset pad",
         timelineConfig(1, 0.5f, 0.5f, 0, 2, 0, 0),
         {{{0, 1, 1}, {1, 1}, {}, {{0, 1, 7}}}}},
        {"slots come in order, then time",
         timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0),
         {{{0, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {}, {{0, 1, 3}, {1, 0, 2}}, {}}}},
        {"a run too short alone still reports the waiting segment it merged into",
         timelineConfig(1, 0.5f, 0.5f, 0, 0, 3, 5),
         {{{1, 1, 1, 0, 1}, {}, {}, {{0, 0, 3}}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DiarizerTimeline timeline(c.config);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const auto &step = c.steps[i];
            const DiarizerTimelineUpdate update = timeline.addPredictions(step.finalized, step.tentative);
            EXPECT_EQ(timelineSpansOf(update.finalizedSegments), step.expectFinalized);
            EXPECT_EQ(timelineSpansOf(update.tentativeSegments), step.expectTentative);
            for (const auto &s : update.finalizedSegments)
                EXPECT_TRUE(s.isFinalized);
            for (const auto &s : update.tentativeSegments)
                EXPECT_FALSE(s.isFinalized);
        }
    }
}

TEST(DiarizerTimelineTest, ActivityIsTheMeanOverSpeakingFramesOnly) {
    // Two runs bridged by a pause: the pause frames do not count.
    DiarizerTimeline timeline(timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 2));
    const auto update = timeline.addPredictions({0.6f, 0.8f, 0.0f, 0.7f, 0.0f, 0.0f, 0.0f, 0.0f}, {});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, (0.6f + 0.8f + 0.7f) / 3.0f);

    DiarizerTimelineConfig logits = timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 0);
    logits.setActivityType(DiarizerActivityType::logits);
    DiarizerTimeline logitTimeline(logits);
    const auto logitUpdate = logitTimeline.addPredictions({1.0f, 0.0f, 0.0f}, {});
    ASSERT_EQ(logitUpdate.finalizedSegments.size(), 1u);
    // 1 is clamped to 0.999999 before the logit.
    EXPECT_NEAR(logitUpdate.finalizedSegments[0].activity, std::log(0.999999f / (1 - 0.999999f)), 1e-3);
}

TEST(DiarizerTimelineTest, StoredPredictionsAndQueries) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    {
        DiarizerTimelineConfig config = timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0);
        config.setMaxStoredFrames(0);
        DiarizerTimeline timeline(config);
        timeline.addPredictions({0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f});
        EXPECT_EQ(timeline.numFinalizedFrames(), 2);
        EXPECT_TRUE(timeline.finalizedPredictions().empty());
        for (std::int64_t frame = -1; frame < 4; ++frame)
            EXPECT_TRUE(std::isnan(timeline.probability(0, frame))) << frame;
        EXPECT_EQ(timeline.tentativeProbability(1, 2), 0.6f);
    }
    DiarizerTimelineConfig config = timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0);
    config.setMaxStoredFrames(2);
    DiarizerTimeline timeline(config);
    timeline.addPredictions({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, {0.7f, 0.8f});
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0.3f, 0.4f, 0.5f, 0.6f}));
    const struct {
        int speaker;
        std::int64_t frame;
        float finalized, tentative;
    } probes[] = {{0, 0, nan, nan}, {0, 1, 0.3f, nan}, {1, 2, 0.6f, nan}, {1, 3, nan, 0.8f},
                  {2, 2, nan, nan}, {-1, 1, nan, nan}, {0, 4, nan, nan}};
    for (const auto &p : probes) {
        SCOPED_TRACE(std::to_string(p.speaker) + "@" + std::to_string(p.frame));
        const float got = timeline.probability(p.speaker, p.frame);
        const float gotTentative = timeline.tentativeProbability(p.speaker, p.frame);
        EXPECT_TRUE(std::isnan(p.finalized) ? std::isnan(got) : got == p.finalized);
        EXPECT_TRUE(std::isnan(p.tentative) ? std::isnan(gotTentative) : gotTentative == p.tentative);
    }
    EXPECT_EQ(timeline.numFrames(), 4);
    EXPECT_FLOAT_EQ(timeline.duration(), 0.32f);

    // A chunk answers 0 outside its own rows and slots.
    const DuzezorEduzu::DiarizerChunkResult chunk(5, {0.1f, 0.2f, 0.3f, 0.4f}, 2, {0.7f, 0.8f}, 1);
    EXPECT_EQ(chunk.tentativeStartFrame(), 7);
    EXPECT_EQ(chunk.probability(1, 1, 2), 0.4f);
    EXPECT_EQ(chunk.probability(1, 2, 2), 0.0f);
    EXPECT_EQ(chunk.probability(2, 0, 2), 0.0f);
    EXPECT_EQ(chunk.probability(0, -1, 2), 0.0f);
    EXPECT_EQ(chunk.tentativeProbability(1, 0, 2), 0.8f);
    EXPECT_EQ(chunk.tentativeProbability(0, 1, 2), 0.0f);
}

// A row limit whose value count (rows times slots) passes 64 bits keeps every row; it used to wrap
// round to a handful of values and drop the rest.
TEST(DiarizerTimelineTest, RowLimitsBeyondTheValueRangeKeepEveryRow) {
    for (const std::int64_t limit :
         {std::int64_t{1} << 62, (std::int64_t{1} << 62) + 1, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(limit);
        DiarizerTimelineConfig config = timelineConfig(4, 0.5f, 0.5f, 0, 0, 0, 0);
        config.setMaxStoredFrames(limit);
        DiarizerTimeline timeline(config);
        std::vector<float> rows(12);
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = 0.05f * static_cast<float>(i);
        timeline.addPredictions(rows, {});
        timeline.addPredictions({}, {0.5f, 0.5f, 0.5f, 0.5f});
        timeline.finalize();
        rows.insert(rows.end(), {0.5f, 0.5f, 0.5f, 0.5f});
        EXPECT_EQ(timeline.finalizedPredictions(), rows);
        EXPECT_EQ(timeline.probability(1, 0), 0.05f);
    }
}

// The cursor moves by a chunk's frame counts while detection walks its rows: a chunk whose counts
// are not its row counts is refused, naming the count, and changes nothing.
TEST(DiarizerTimelineTest, ChunksWhoseFrameCountsAreNotTheirRowCountsAreRefused) {
    using DuzezorEduzu::DiarizerChunkResult;
    const std::vector<float> fourRows = {0, 0, 1, 0, 1, 0, 0, 0};
    const struct {
        const char *refusal;
        DiarizerChunkResult chunk;
    } cases[] = {
        {"finalizedFrameCount is 2; it must be 4", DiarizerChunkResult(2, fourRows, 2, {}, 0)},
        {"finalizedFrameCount is -1; it must be 4", DiarizerChunkResult(2, fourRows, -1, {}, 0)},
        {"finalizedFrameCount is 9223372036854775807; it must be 4",
         DiarizerChunkResult(2, fourRows, std::numeric_limits<std::int64_t>::max(), {}, 0)},
        {"tentativeFrameCount is 0; it must be 1", DiarizerChunkResult(2, fourRows, 4, {1, 0}, 0)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refusal);
        DiarizerTimeline timeline(timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
        timeline.addPredictions({1, 0, 1, 0}, {1, 0});
        const auto before = timeline.takeSnapshot();
        try {
            timeline.addChunk(c.chunk);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
        const auto after = timeline.takeSnapshot();
        expectRowsAsBefore(before, after);
        ASSERT_EQ(after.speakers.size(), 1u);
        EXPECT_EQ(after.speakers.at(0).tentativeSegments.size(), 1u);
    }
    // Counts that are the row counts go in.
    DiarizerTimeline timeline(timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
    const auto update = timeline.addChunk(DiarizerChunkResult(0, fourRows, 4, {0, 1}, 1));
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timelineSpansOf(update.finalizedSegments), (TimelineSpans{{0, 1, 3}}));
    EXPECT_EQ(timelineSpansOf(update.tentativeSegments), (TimelineSpans{{1, 4, 5}}));
}

TEST(DiarizerTimelineTest, MisalignedCountsThrowTheirTextsAndChangeNothing) {
    const struct {
        std::vector<float> finalized, tentative;
        const char *text;
    } cases[] = {
        {{1, 1, 1}, {}, "The number of finalized predictions (3) isn't a multiple of the speaker count (2)."},
        {{1, 1}, {1}, "The number of tentative predictions (1) isn't a multiple of the speaker count (2)."},
        {{1}, {1}, "The number of finalized predictions (1) isn't a multiple of the speaker count (2)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        DiarizerTimeline timeline(timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
        timeline.addPredictions({1, 0, 1, 0}, {1, 0});
        const auto before = timeline.takeSnapshot();
        for (int form = 0; form < 2; ++form) {
            try {
                if (form == 0)
                    timeline.addPredictions(c.finalized, c.tentative);
                else
                    timeline.rebuild(c.finalized, c.tentative, false, true);
                ADD_FAILURE() << "no error";
            } catch (const DiarizerTimelineError &e) {
                EXPECT_STREQ(e.what(), c.text);
            }
            const auto after = timeline.takeSnapshot();
            expectRowsAsBefore(before, after);
            ASSERT_EQ(after.speakers.size(), 1u);
            EXPECT_EQ(after.speakers.at(0).tentativeSegments.size(), 1u);
        }
        EXPECT_THROW(
            DiarizerTimeline(c.finalized, c.tentative, timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0), true),
            DiarizerTimelineError);
    }
}

TEST(DiarizerTimelineTest, FinalizeMovesTentativeSegmentsAsTheyAre) {
    DiarizerTimeline timeline(timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 0));
    timeline.addPredictions({0, 1}, {1, 1});
    timeline.finalize();
    const auto speaker = timeline.speakers().at(0);
    const auto finalized = speaker->finalizedSegments();
    ASSERT_EQ(timelineSpansOf(finalized), (TimelineSpans{{0, 1, 4}}));
    EXPECT_FALSE(finalized[0].isFinalized);
    EXPECT_EQ(speaker->tentativeSegmentCount(), 0u);
    EXPECT_EQ(timeline.numFinalizedFrames(), 4);
    EXPECT_EQ(timeline.finalizedPredictions(), (std::vector<float>{0, 1, 1, 1}));
    EXPECT_TRUE(timeline.tentativePredictions().empty());
}

TEST(DiarizerTimelineTest, UpsertByNameFillsFreeSlotsAndClearsNames) {
    DiarizerTimeline timeline(timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
    const auto alice = timeline.upsertSpeaker(std::string("Alice"), std::nullopt);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->index(), 0);
    const auto second = timeline.upsertSpeaker(std::nullopt, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->index(), 1);
    EXPECT_EQ(second->description(), "Speaker 1");
    EXPECT_FALSE(timeline.upsertSpeaker(std::string("Carol"), std::nullopt)); // no free slot
    EXPECT_FALSE(timeline.upsertSpeaker(std::string("Carol"), 2));
    EXPECT_FALSE(timeline.upsertSpeaker(std::string("Carol"), -1));

    const auto cleared = timeline.upsertSpeaker(std::nullopt, 0);
    EXPECT_EQ(cleared, alice);
    EXPECT_EQ(alice->name(), std::nullopt);
    EXPECT_EQ(timeline.removeSpeaker(1, true), second);
    EXPECT_FALSE(timeline.removeSpeaker(1, true));
    EXPECT_FALSE(timeline.removeSpeaker(5, true));
}

TEST(DiarizerTimelineTest, UpsertSpeakerWhileARunIsOpen) {
    const struct {
        bool transfer;
        TimelineSpans newSpeakerFinalized;
        std::size_t oldSpeakerSegments;
    } cases[] = {
        {true, {{0, 1, 4}}, 0},  // the run goes on for the new speaker
        {false, {{0, 3, 4}}, 1}, // the run starts over at the next finalized frame
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.transfer ? "transfer" : "fresh");
        DiarizerTimeline timeline(timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 0));
        timeline.addPredictions({0, 1, 1}, {1});
        const auto old = timeline.speakers().at(0);
        ASSERT_EQ(timelineSpansOf(old->tentativeSegments()), (TimelineSpans{{0, 1, 4}}));

        auto newcomer =
            std::make_shared<DiarizerSpeaker>(DuzezorEduzu::UUID::random(), 7, std::string("Bob"));
        EXPECT_EQ(timeline.upsertSpeaker(newcomer, 0, c.transfer), newcomer);
        EXPECT_EQ(newcomer->index(), 0);
        EXPECT_EQ(newcomer->tentativeSegmentCount(), c.transfer ? 1u : 0u);

        timeline.addPredictions({1, 0, 0}, {});
        EXPECT_EQ(timeline.speakers().at(0), newcomer);
        EXPECT_EQ(timelineSpansOf(newcomer->finalizedSegments()), c.newSpeakerFinalized);
        EXPECT_EQ(old->segmentCount(), c.oldSpeakerSegments);
    }
}

// A record moved to another slot was left in its old one too: listed twice, it collected both slots'
// speech.
TEST(DiarizerTimelineTest, MovingASpeakerLeavesItsOldSlot) {
    for (const bool transfer : {false, true}) {
        SCOPED_TRACE(transfer ? "transfer" : "fresh");
        DiarizerTimeline timeline(timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
        const auto alice = timeline.upsertSpeaker(std::string("Alice"), 0);
        ASSERT_TRUE(alice);
        timeline.addPredictions({1, 0, 1, 0, 0, 0}, {});
        EXPECT_EQ(timeline.upsertSpeaker(alice, 1, transfer), alice);

        const auto speakers = timeline.speakers();
        EXPECT_EQ(speakers.size(), 1u);
        ASSERT_TRUE(speakers.contains(1));
        EXPECT_EQ(speakers.at(1), alice);
        EXPECT_EQ(alice->index(), 1);

        // Speech in the old slot goes to a new record; Alice's speech from now on is slot 1's.
        timeline.addPredictions({1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0}, {});
        EXPECT_EQ(timelineSpansOf(alice->finalizedSegments()), (TimelineSpans{{0, 0, 2}, {1, 6, 8}}));
        const auto after = timeline.speakers();
        ASSERT_TRUE(after.contains(0));
        EXPECT_NE(after.at(0), alice);
        EXPECT_EQ(timelineSpansOf(after.at(0)->finalizedSegments()), (TimelineSpans{{0, 3, 5}}));
    }
}

// One value whose activity is infinite made the update throw halfway: its rows were stored but the
// cursor stayed, so the next chunk's segment landed 10 frames early and probability() read NaN; a
// refused rebuild had already emptied the timeline.
TEST(DiarizerTimelineTest, AnUpdateThatCannotBeMadeIsRefusedBeforeAnyChange) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> tenRows(10, 0.0f);
    std::vector<float> withInfinity = tenRows;
    withInfinity[4] = inf;
    const struct {
        const char *name;
        DiarizerTimelineConfig config;
        std::vector<float> finalized, tentative;
        const char *refusal;
    } cases[] = {
        {"+inf finalized",
         timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 0),
         withInfinity,
         {},
         "finalizedPredictions at row 4, slot 0 is inf"},
        {"+inf tentative", timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 0), tenRows, withInfinity,
         "tentativePredictions at row 4, slot 0 is inf"},
        {"times past the float range",
         DiarizerTimelineConfig(1, 1e37f, 0.5f, 0.5f, 0, 0, 0, 0),
         std::vector<float>(100, 1.0f),
         {},
         "frameDurationSeconds is "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (int form = 0; form < 3; ++form) {
            SCOPED_TRACE(form);
            DiarizerTimeline timeline(c.config);
            timeline.addPredictions({0, 0, 0}, {});
            const auto before = timeline.takeSnapshot();
            try {
                if (form == 0)
                    timeline.addPredictions(c.finalized, c.tentative);
                else if (form == 1)
                    timeline.addChunk(DuzezorEduzu::DiarizerChunkResult(
                        3, c.finalized, static_cast<std::int64_t>(c.finalized.size()), c.tentative,
                        static_cast<std::int64_t>(c.tentative.size())));
                else
                    timeline.rebuild(c.finalized, c.tentative, false, true);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument &e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
            expectRowsAsBefore(before, timeline.takeSnapshot());
            EXPECT_TRUE(timeline.speakers().empty());
        }
        EXPECT_THROW(DiarizerTimeline(c.finalized, c.tentative, c.config, true), std::invalid_argument);
    }

    // After the refusal the stream goes on where it was.
    DiarizerTimeline timeline(timelineConfig(1, 0.5f, 0.5f, 0, 0, 0, 0));
    timeline.addPredictions(tenRows, {});
    EXPECT_THROW(timeline.addPredictions(withInfinity, {}), std::invalid_argument);
    const auto update = timeline.addPredictions({0, 0, 0, 1, 1, 1, 0, 0}, {});
    EXPECT_EQ(timelineSpansOf(update.finalizedSegments), (TimelineSpans{{0, 13, 16}}));
    EXPECT_EQ(timeline.probability(0, 4), 0.0f);
    EXPECT_EQ(timeline.probability(0, 13), 1.0f);

    // Logits clamp an infinite prediction, so it is an ordinary one there.
    DiarizerTimeline logits(
        DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::logits));
    const auto clamped = logits.addPredictions({0, inf, inf, 0}, {});
    ASSERT_EQ(timelineSpansOf(clamped.finalizedSegments), (TimelineSpans{{0, 1, 3}}));
    EXPECT_TRUE(std::isfinite(clamped.finalizedSegments[0].activity));
}

TEST(DiarizerTimelineTest, SnapshotRollbackAndRebuildRestoreTheState) {
    const DiarizerTimelineConfig config = timelineConfig(2, 0.5f, 0.4f, 1, 1, 1, 1);
    const std::vector<float> first = {0, 0, 1, 0, 1, 1, 0, 1, 0, 1};
    const std::vector<float> second = {1, 0, 0, 0, 0, 1, 1, 1};

    DiarizerTimeline timeline(config);
    timeline.upsertSpeaker(std::string("Ann"), 0);
    timeline.addPredictions(first, {1, 0});
    const auto snapshot = timeline.takeSnapshot();
    const auto ann = timeline.speakers().at(0);
    const auto annBefore = ann->takeSnapshot();

    const auto expected = timeline.addPredictions(second, {0, 1});
    const auto expectedSpeakers = timeline.takeSnapshot().speakers;

    // Roll back, rename, and replay: the same segments come out of the restored scratches.
    ann->rename(std::string("Renamed"));
    timeline.rollback(snapshot, true);
    EXPECT_EQ(ann->name(), "Renamed"); // kept
    EXPECT_EQ(timelineSpansOf(ann->finalizedSegments()), timelineSpansOf(annBefore.finalizedSegments));
    EXPECT_EQ(timeline.numFinalizedFrames(), snapshot.numFinalizedFrames);
    const auto replay = timeline.addPredictions(second, {0, 1});
    EXPECT_EQ(timelineSpansOf(replay.finalizedSegments), timelineSpansOf(expected.finalizedSegments));
    EXPECT_EQ(timelineSpansOf(replay.tentativeSegments), timelineSpansOf(expected.tentativeSegments));

    timeline.rollback(snapshot, false);
    EXPECT_EQ(ann->name(), "Ann");

    // A timeline made from the snapshot continues the same way, with new records.
    DiarizerTimeline copy(DiarizerTimeline::ConfiguredSnapshot{config, snapshot});
    EXPECT_NE(copy.speakers().at(0), ann);
    EXPECT_EQ(copy.speakers().at(0)->name(), "Ann");
    const auto fromCopy = copy.addPredictions(second, {0, 1});
    EXPECT_EQ(timelineSpansOf(fromCopy.finalizedSegments), timelineSpansOf(expected.finalizedSegments));

    // Rebuilding from the whole arrays gives the streamed segments.
    std::vector<float> all = first;
    all.insert(all.end(), second.begin(), second.end());
    timeline.rebuild(all, {0, 1}, true, false);
    const auto rebuilt = timeline.takeSnapshot().speakers;
    ASSERT_EQ(rebuilt.size(), expectedSpeakers.size());
    for (const auto &[slot, entry] : expectedSpeakers) {
        EXPECT_EQ(timelineSpansOf(rebuilt.at(slot).finalizedSegments),
                  timelineSpansOf(entry.finalizedSegments));
        EXPECT_EQ(timelineSpansOf(rebuilt.at(slot).tentativeSegments),
                  timelineSpansOf(entry.tentativeSegments));
    }
    EXPECT_EQ(timeline.speakers().at(0), ann); // kept speakers stay the same records
}

TEST(DiarizerTimelineTest, RollbackWithoutKeepingRemovesSpeakersTheSnapshotLacks) {
    DiarizerTimeline timeline(timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
    timeline.upsertSpeaker(std::string("Ann"), 0);
    const auto snapshot = timeline.takeSnapshot();
    timeline.upsertSpeaker(std::string("Ben"), 1);
    timeline.rollback(snapshot, true);
    EXPECT_EQ(timeline.speakers().size(), 2u);
    timeline.rollback(snapshot, false);
    EXPECT_EQ(timeline.speakers().size(), 1u);
    EXPECT_EQ(timeline.speakers().count(1), 0u);
}

TEST(DiarizerTimelineTest, ResetKeepingSpeakersWhereSeesThemBeforeTheClearing) {
    DiarizerTimeline timeline(timelineConfig(3, 0.5f, 0.5f, 0, 0, 0, 0));
    timeline.upsertSpeaker(std::string("Named"), 2);
    timeline.addPredictions({1, 0, 0, 1, 0, 0, 0, 0, 0}, {});
    ASSERT_EQ(timeline.speakers().size(), 2u);

    DiarizerTimeline other(timelineConfig(3, 0.5f, 0.5f, 0, 0, 0, 0));
    other.upsertSpeaker(std::string("Named"), 2);
    other.addPredictions({1, 0, 0, 1, 0, 0, 0, 0, 0}, {});

    timeline.resetKeepingSpeakersWhere([](const DiarizerSpeaker &s) { return s.hasSegments(); });
    auto kept = timeline.speakers();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_FALSE(kept.at(0)->hasSegments());

    other.resetKeepingSpeakersWhere([](const DiarizerSpeaker &s) { return s.name().has_value(); });
    kept = other.speakers();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.count(2), 1u);
    EXPECT_EQ(other.numFinalizedFrames(), 0);
    EXPECT_TRUE(other.finalizedPredictions().empty());
}

// A snapshot from a timeline of another slot count used to be taken in and then read shifted (a row
// added afterwards answered with a value of the snapshot's); an edited cursor overflowed later chunks.
TEST(DiarizerTimelineTest, SnapshotsThatDoNotFitAreRefusedAndChangeNothing) {
    DiarizerTimeline three(timelineConfig(3, 0.5f, 0.5f, 0, 0, 0, 0));
    three.addPredictions({0.1f, 0.2f, 0.3f}, {0.9f, 0.9f, 0.9f});
    const auto otherSlots = three.takeSnapshot();
    DiarizerTimeline source(timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
    source.addPredictions({1, 0, 1, 0}, {});
    auto farCursor = source.takeSnapshot();
    farCursor.numFinalizedFrames = std::numeric_limits<std::int64_t>::max();
    auto shortCursor = source.takeSnapshot();
    shortCursor.numFinalizedFrames = 1;
    const struct {
        const char *what;
        const DiarizerTimeline::Snapshot &snapshot;
        const char *refusal;
    } cases[] = {
        {"three slots into two", otherSlots,
         "The number of finalized predictions (3) isn't a multiple of the speaker count (2)."},
        {"cursor at INT64_MAX", farCursor, "numFinalizedFrames is 9223372036854775807"},
        {"cursor below the stored rows", shortCursor, "numFinalizedFrames is 1; it must be from 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DiarizerTimeline timeline(timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
        timeline.addPredictions({0.6f, 0.7f}, {0.8f, 0.9f});
        const auto before = timeline.takeSnapshot();
        for (int form = 0; form < 2; ++form) {
            try {
                if (form == 0)
                    timeline.rollback(c.snapshot, false);
                else
                    DiarizerTimeline made(c.snapshot, timelineConfig(2, 0.5f, 0.5f, 0, 0, 0, 0));
                ADD_FAILURE() << "accepted";
            } catch (const std::exception &e) {
                EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            }
        }
        const auto after = timeline.takeSnapshot();
        expectRowsAsBefore(before, after);
        EXPECT_EQ(timeline.probability(1, 0), 0.7f);
    }
}

// The predicate runs without the timeline's lock: it may read the timeline it resets (it used to
// deadlock there).
TEST(DiarizerTimelineTest, ResetKeepingSpeakersWherePredicateMayReadTheTimeline) {
    DiarizerTimeline timeline(timelineConfig(3, 0.5f, 0.5f, 0, 0, 0, 0));
    timeline.upsertSpeaker(std::string("Named"), 2);
    timeline.addPredictions({1, 0, 0, 1, 0, 0, 0, 1, 0}, {});
    ASSERT_EQ(timeline.speakers().size(), 3u);
    std::vector<std::int64_t> framesSeen;
    timeline.resetKeepingSpeakersWhere([&](const DiarizerSpeaker &speaker) {
        framesSeen.push_back(timeline.numFrames());
        return speaker.index() != 1 && timeline.speakers().size() == 3;
    });
    EXPECT_EQ(framesSeen, (std::vector<std::int64_t>{3, 3, 3}));
    const auto kept = timeline.speakers();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.count(0), 1u);
    EXPECT_EQ(kept.count(2), 1u);
    EXPECT_FALSE(kept.at(0)->hasSegments());
    EXPECT_EQ(timeline.numFrames(), 0);
}

// Streaming finalized chunks of random sizes and then finalizing must give what one whole rebuild gives.
TEST(DiarizerTimelineTest, StreamedChunksMatchOneWholeRebuild) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> small(0, 3);
        const int speakers = 1 + static_cast<int>(seed % 3);
        DiarizerTimelineConfig config =
            timelineConfig(speakers, 0.5f, 0.35f, small(random), small(random), small(random), small(random));
        config.setActivityType(seed % 2 ? DiarizerActivityType::logits : DiarizerActivityType::sigmoids);
        const int frames = 50 + static_cast<int>(random() % 150);
        std::vector<float> all(static_cast<std::size_t>(frames * speakers));
        std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
        for (auto &v : all) {
            const int kind = static_cast<int>(random() % 10);
            v = kind == 0 ? nan : kind == 1 ? 0.5f : kind == 2 ? 0.35f : uniform(random);
        }

        DiarizerTimeline streamed(config);
        std::size_t at = 0;
        while (at < all.size()) {
            const std::size_t rows = random() % 8;
            const std::size_t take = std::min(all.size() - at, rows * static_cast<std::size_t>(speakers));
            streamed.addPredictions(std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                                       all.begin() + static_cast<std::ptrdiff_t>(at + take)),
                                    {});
            at += take;
        }
        streamed.finalize();
        const DiarizerTimeline whole(all, config, true);

        const auto a = streamed.takeSnapshot().speakers;
        const auto b = whole.takeSnapshot().speakers;
        ASSERT_EQ(a.size(), b.size());
        for (const auto &[slot, entry] : b) {
            const auto &mine = a.at(slot).finalizedSegments;
            ASSERT_EQ(timelineSpansOf(mine), timelineSpansOf(entry.finalizedSegments)) << "slot " << slot;
            for (std::size_t i = 0; i < mine.size(); ++i)
                EXPECT_EQ(mine[i].activity, entry.finalizedSegments[i].activity);
            EXPECT_TRUE(a.at(slot).tentativeSegments.empty());
        }
        EXPECT_EQ(streamed.finalizedPredictions().size(), all.size());
    }
}

TEST(DiarizerTimelineTest, FeedingWhileAnotherThreadReads) {
    DiarizerTimeline timeline(timelineConfig(2, 0.5f, 0.5f, 1, 1, 1, 1));
    timeline.upsertSpeaker(std::string("Ann"), 0);
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        for (int chunk = 0; chunk < 400; ++chunk) {
            const float on = chunk % 3 == 0 ? 0.9f : 0.1f;
            timeline.addPredictions({on, 1 - on, on, 1 - on, 0.2f, 0.8f}, {on, on});
            if (chunk % 50 == 0)
                timeline.upsertSpeaker(std::string("Ann ") + std::to_string(chunk), 0);
        }
        fed = true;
    });
    std::size_t reads = 0;
    // At least one read even when the feeder is done before this thread first runs.
    do {
        const auto snapshot = timeline.takeSnapshot();
        EXPECT_EQ(snapshot.finalizedPredictions.size() % 2, 0u);
        for (const auto &[slot, speaker] : timeline.speakers()) {
            const auto segments = speaker->finalizedSegments();
            EXPECT_TRUE(speaker->description().size() > 0);
            if (!segments.empty()) {
                EXPECT_LE(segments.front().startFrame, segments.back().startFrame);
            }
        }
        ++reads;
    } while (!fed);
    feeder.join();
    EXPECT_EQ(timeline.numFinalizedFrames(), 1200);
    EXPECT_GT(reads, 0u);
}

} // namespace
