#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "DuzezorEduzu/Diarizer/DiarizerSegment.h"
#include "DuzezorEduzu/Diarizer/DiarizerSpeaker.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"

namespace {

using DuzezorEduzu::DiarizerActivityType;
using DuzezorEduzu::DiarizerSegment;
using DuzezorEduzu::DiarizerSpeaker;
using DuzezorEduzu::DiarizerTimeline;
using DuzezorEduzu::DiarizerTimelineConfig;

TEST(DiarizerTimelineConfigTest, PresetsAndSecondsRoundHalfAwayFromZero) {
    const auto sortformer = DiarizerTimelineConfig::sortformerDefault();
    EXPECT_EQ(sortformer.numSpeakers(), 4);
    EXPECT_EQ(sortformer.frameDurationSeconds(), 0.08f);
    EXPECT_EQ(sortformer.onsetThreshold(), 0.5f);
    EXPECT_EQ(sortformer.maxStoredFrames(), std::nullopt);
    EXPECT_TRUE(sortformer.storeSegments());
    const DiarizerTimelineConfig plain;
    EXPECT_EQ(plain.numSpeakers(), 1);
    EXPECT_EQ(plain.frameDurationSeconds(), 0.08f);

    // 0.1 s frames: 0.25 s is 2.5 frames, which rounds away from zero to 3.
    const auto seconds = DiarizerTimelineConfig::withSeconds(2, 0.1f, 0.6f, 0.4f, 0.25f, 0.04f, 0.35f, 0.0f,
                                                             DiarizerActivityType::logits, 10, false);
    EXPECT_EQ(seconds.onsetPadFrames(), 3);
    EXPECT_EQ(seconds.offsetPadFrames(), 0);
    EXPECT_EQ(seconds.minFramesOn(), 4);
    EXPECT_EQ(seconds.minFramesOff(), 0);
    EXPECT_EQ(seconds.maxStoredFrames(), 10);
    EXPECT_FLOAT_EQ(seconds.onsetPadSeconds(), 0.3f);

    DiarizerTimelineConfig config(1, 0.08f);
    config.setMinDurationOff(0.2f); // 2.5 frames
    EXPECT_EQ(config.minFramesOff(), 3);
    config.setOffsetPadSeconds(0.16f);
    EXPECT_EQ(config.offsetPadFrames(), 2);
    EXPECT_FLOAT_EQ(config.offsetPadSeconds(), 0.16f);
}

// A field could once be set after the check: the offline Sortformer diarizer took a NaN threshold, a
// minFramesOn of -1 or a frame of 0 s without a word and was refused only by its timeline, after every
// window of the recording had run. The fields are private now; each setter checks the whole record.
template <typename C>
concept timelineFieldsAssignable = requires(C c) {
    c.onsetThreshold = 0.5f;
} || requires(C c) { c.minFramesOn = std::int64_t{1}; } || requires(C c) { c.frameDurationSeconds = 1.0f; };
static_assert(!timelineFieldsAssignable<DiarizerTimelineConfig>);

TEST(DiarizerTimelineConfigTest, FieldsChangeOnlyThroughCheckingSetters) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *field;
        std::function<void(DiarizerTimelineConfig &)> change;
    } refused[] = {
        {"onsetThreshold", [=](auto &c) { c.setOnsetThreshold(nan); }},
        {"offsetThreshold", [=](auto &c) { c.setOffsetThreshold(nan); }},
        {"minFramesOn", [](auto &c) { c.setMinFramesOn(-1); }},
        {"minFramesOff", [](auto &c) { c.setMinFramesOff(-1); }},
        {"onsetPadFrames", [](auto &c) { c.setOnsetPadFrames(-3); }},
        {"offsetPadFrames", [](auto &c) { c.setOffsetPadFrames(std::int64_t{1} << 62); }},
        {"frameDurationSeconds", [](auto &c) { c.setFrameDurationSeconds(0.0f); }},
        {"numSpeakers", [](auto &c) { c.setNumSpeakers(0); }},
        {"maxStoredFrames", [](auto &c) { c.setMaxStoredFrames(-1); }},
    };
    const auto original = DiarizerTimelineConfig::sortformerDefault();
    for (const auto &row : refused) {
        SCOPED_TRACE(row.field);
        auto config = original;
        try {
            row.change(config);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(row.field), std::string::npos) << e.what();
        }
        EXPECT_EQ(config, original); // a refused value changes nothing
    }
    auto config = original;
    config.setOnsetThreshold(0.7f);
    config.setOffsetThreshold(0.3f);
    config.setMinFramesOn(2);
    config.setMaxStoredFrames(std::nullopt);
    config.setActivityType(DiarizerActivityType::logits);
    config.setStoreSegments(false);
    EXPECT_EQ(config.onsetThreshold(), 0.7f);
    EXPECT_EQ(config.offsetThreshold(), 0.3f);
    EXPECT_EQ(config.minFramesOn(), 2);
    EXPECT_EQ(config.activityType(), DiarizerActivityType::logits);
    EXPECT_FALSE(config.storeSegments());
}

TEST(DiarizerTimelineConfigTest, ValuesWithoutMeaningAreRefusedNamingTheField) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char *field;
        std::function<void()> make;
    } cases[] = {
        {"numSpeakers", [] { DiarizerTimelineConfig(0); }},
        {"maxStoredFrames",
         [] {
             DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, 0, DiarizerActivityType::sigmoids, -1);
         }},
        {"onsetPadFrames", [] { DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, -1); }},
        {"offsetPadFrames", [] { DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, 0, -2); }},
        {"minFramesOn", [] { DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, 0, 0, -1); }},
        {"minFramesOff", [] { DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, -1); }},
        {"frameDurationSeconds", [] { DiarizerTimelineConfig(1, 0.0f); }},
        {"frameDurationSeconds", [=] { DiarizerTimelineConfig(1, nan); }},
        {"frameDurationSeconds", [=] { DiarizerTimelineConfig(1, inf); }},
        {"onsetPadSeconds", [=] { DiarizerTimelineConfig::withSeconds(1, 0.08f, 0.5f, 0.5f, nan, 0, 0, 0); }},
        {"minDurationOn", [=] { DiarizerTimelineConfig::withSeconds(1, 0.08f, 0.5f, 0.5f, 0, 0, 1e30f, 0); }},
        {"minDurationOff", [] { DiarizerTimelineConfig::withSeconds(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, -1.0f); }},
        {"offsetPadSeconds", [=] { DiarizerTimelineConfig(1).setOffsetPadSeconds(inf); }},
        {"onsetPadSeconds", [] { DiarizerTimelineConfig(1).setOnsetPadSeconds(-0.5f); }},
        {"startTime", [=] { DiarizerSegment::withTimes(0, nan, 1.0f, true, 0.08f); }},
        {"endTime", [] { DiarizerSegment::withTimes(0, 0.0f, 1e30f, true, 0.08f); }},
        // A NaN threshold left every slot silent, and the timeline empty, without a word.
        {"onsetThreshold is nan", [=] { DiarizerTimelineConfig(1, 0.08f, nan, 0.5f); }},
        {"offsetThreshold is -inf", [=] { DiarizerTimelineConfig(1, 0.08f, 0.5f, -inf); }},
        {"numSpeakers",
         [] {
             DiarizerTimelineConfig changed(2);
             changed.setNumSpeakers(0); // changed after it was made: the setter checks again
             DiarizerTimeline timeline(changed);
         }},
        // Pads and minimum lengths are summed with each other and with frame indices: lengths whose
        // sums wrapped round made a two-frame run pass a minimum of 2^63 - 1 frames.
        {"minFramesOn is 9223372036854775807",
         [] {
             DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, 0, 0, std::numeric_limits<std::int64_t>::max());
         }},
        {"minFramesOff is 1152921504606846977",
         [] { DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, (std::int64_t{1} << 60) + 1); }},
        {"offsetPadFrames",
         [] {
             DiarizerTimelineConfig changed(1);
             changed.setOffsetPadFrames(std::int64_t{1} << 62);
             DiarizerTimeline timeline(changed);
         }},
        {"minDurationOff", [] { DiarizerTimelineConfig::withSeconds(1, 0.08f, 0.5f, 0.5f, 0, 0, 0, 1e17f); }},
        {"onsetPadSeconds", [] { DiarizerTimelineConfig(1).setOnsetPadSeconds(1e17f); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        try {
            c.make();
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
    // The longest lengths still mean what they say: a two-frame run is shorter than 2^60 frames.
    DiarizerTimeline longest(
        DiarizerTimelineConfig(1, 0.08f, 0.5f, 0.5f, 0, 0, std::int64_t{1} << 60, std::int64_t{1} << 60));
    const auto update = longest.addPredictions({0, 1, 1, 0, 0}, {0, 1});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_TRUE(update.tentativeSegments.empty());

    // A refused setter changes nothing.
    DiarizerTimelineConfig config(1);
    config.setOnsetPadFrames(4);
    EXPECT_THROW(config.setOnsetPadSeconds(nan), std::invalid_argument);
    EXPECT_EQ(config.onsetPadFrames(), 4);
}

TEST(DiarizerSegmentTest, EqualityOrderOverlapAndAbsorb) {
    const DiarizerSegment a(1, 10, 20, true, 0.08f, 0.5f);
    const DiarizerSegment b(1, 10, 20, false, 0.08f, 0.9f);
    EXPECT_TRUE(a == b); // frames and slot only
    EXPECT_FALSE(a.id() == b.id());
    EXPECT_FALSE(a == DiarizerSegment(2, 10, 20, true, 0.08f));

    const struct {
        DiarizerSegment left, right;
        bool less, overlaps;
    } pairs[] = {
        {DiarizerSegment(0, 0, 5, true, 0.08f), DiarizerSegment(0, 5, 9, true, 0.08f), true,
         true}, // touching
        {DiarizerSegment(0, 0, 4, true, 0.08f), DiarizerSegment(0, 5, 9, true, 0.08f), true, false},
        {DiarizerSegment(0, 3, 9, true, 0.08f), DiarizerSegment(0, 3, 8, true, 0.08f), false, true},
        {DiarizerSegment(0, 3, 8, true, 0.08f), DiarizerSegment(1, 3, 8, true, 0.08f), true, true},
    };
    for (const auto &p : pairs) {
        EXPECT_EQ(p.left < p.right, p.less) << p.left.startFrame << "-" << p.left.endFrame;
        EXPECT_EQ(p.left.overlaps(p.right), p.overlaps);
        EXPECT_EQ(p.right.overlaps(p.left), p.overlaps);
    }

    DiarizerSegment grow(0, 10, 14, true, 0.1f, 1.0f);
    grow.absorb(DiarizerSegment(0, 2, 14, true, 0.1f, 0.0f)); // lengths 4 and 12
    EXPECT_EQ(grow.startFrame, 2);
    EXPECT_EQ(grow.endFrame, 14);
    EXPECT_FLOAT_EQ(grow.activity, 0.25f);
    DiarizerSegment empty(0, 5, 5, true, 0.1f, 1.0f);
    empty.absorb(DiarizerSegment(0, 5, 5, true, 0.1f, 1.0f));
    EXPECT_EQ(empty.activity, 0.0f);
    grow.extendEnd(12);
    grow.extendStart(4);
    EXPECT_EQ(grow.endFrame, 14);
    EXPECT_EQ(grow.startFrame, 2);
    grow.extendEnd(20);
    EXPECT_EQ(grow.endFrame, 20);

    const auto timed = DiarizerSegment::withTimes(3, 0.2f, -0.2f, false, 0.08f); // 2.5 and -2.5 frames
    EXPECT_EQ(timed.startFrame, 3);
    EXPECT_EQ(timed.endFrame, -3);
    EXPECT_EQ(timed.speakerLabel(), "Speaker 3");
    EXPECT_FLOAT_EQ(DiarizerSegment(0, 10, 35, true, 0.08f).duration(), 2.0f);
}

TEST(DiarizerSpeakerTest, ListsPopsAndSnapshots) {
    DiarizerSpeaker speaker(DuzezorEduzu::UUID::random(), 2, std::nullopt);
    EXPECT_EQ(speaker.description(), "Speaker 2");
    speaker.append(DiarizerSegment(2, 0, 10, true, 0.1f));
    speaker.append(DiarizerSegment(2, 12, 14, false, 0.1f));
    EXPECT_EQ(speaker.finalizedSegmentCount(), 1u);
    EXPECT_EQ(speaker.tentativeSegmentCount(), 1u);
    EXPECT_EQ(speaker.numSpeechFrames(), 12);
    EXPECT_FLOAT_EQ(speaker.speechDuration(), 1.2f);
    EXPECT_EQ(speaker.lastSegment()->startFrame, 12);

    const auto snapshot = speaker.takeSnapshot();
    EXPECT_FALSE(speaker.popLastIf([](const DiarizerSegment &s) { return s.startFrame > 20; }));
    // The predicate may read the record itself.
    EXPECT_TRUE(speaker.popLastIf([&](const DiarizerSegment &) { return speaker.segmentCount() == 2; }));
    EXPECT_EQ(speaker.popLast()->startFrame, 0);
    EXPECT_FALSE(speaker.popLast());

    speaker.rename(std::string("Ann"));
    speaker.rollback(snapshot, true);
    EXPECT_EQ(speaker.name(), "Ann");
    EXPECT_EQ(speaker.segmentCount(), 2u);
    speaker.finalize();
    EXPECT_EQ(speaker.finalizedSegmentCount(), 2u);
    EXPECT_FALSE(speaker.finalizedSegments()[1].isFinalized);
    speaker.rollback(snapshot, false);
    EXPECT_EQ(speaker.name(), std::nullopt);

    const DiarizerSpeaker copy(snapshot);
    EXPECT_FALSE(copy.id() == speaker.id());
    EXPECT_EQ(copy.index(), 2);
    EXPECT_EQ(copy.segmentCount(), 2u);
}

} // namespace
