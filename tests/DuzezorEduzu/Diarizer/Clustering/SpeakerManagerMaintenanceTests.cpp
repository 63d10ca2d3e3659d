#include "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "SpeakerTestEmbeddings.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using DuzezorEduzu::Speaker;
using DuzezorEduzu::SpeakerManager;
using DuzezorEduzu::UUID;
using namespace speaker_test_embeddings;

// A database of the given speakers, stored in order, each with a history along its own axis.
SpeakerManager maintenanceManager(const std::vector<std::tuple<std::string, std::size_t, bool>> &speakers,
                                  std::size_t history = 2) {
    SpeakerManager manager(0.6f, 0.3f, 1.0f, 2.0f);
    const auto when = SpeakerTestClock::now() - std::chrono::hours(1);
    for (const auto &[id, axis, permanent] : speakers)
        manager.upsertSpeaker(id, "Name " + id, speakerAxis(axis), 1.0f, speakerHistory(history, when, axis),
                              1, when, when, permanent);
    return manager;
}

TEST(SpeakerMaintenanceTest, PermanenceFlags) {
    SpeakerManager manager = maintenanceManager({{"2", 0, false}, {"10", 1, false}, {"1", 2, true}});
    const auto updated = manager.getSpeaker("2")->updatedAt;
    test_support::LogCapture log("SpeakerManager");
    manager.makeSpeakerPermanent("2");
    manager.makeSpeakerPermanent("10");
    manager.makeSpeakerPermanent("nobody");
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    manager.revokePermanence("10");
    manager.revokePermanence("nobody");
    EXPECT_EQ(manager.permanentSpeakerIds(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Marking speaker 2 as permanent.", "Marking speaker 10 as permanent.",
                               "Failed to mark speaker nobody as permanent (speaker not found).",
                               "Revoking permanence from speaker 10.",
                               "Failed to revoke permanence from speaker nobody (speaker not found)."}));
    EXPECT_EQ(manager.getSpeaker("2")->updatedAt, updated);
    manager.resetPermanentFlags();
    EXPECT_TRUE(manager.permanentSpeakerIds().empty());
}

TEST(SpeakerMaintenanceTest, MergeSpeakerRespectsAPermanentSource) {
    for (const bool stop : {true, false}) {
        SpeakerManager manager = maintenanceManager({{"s", 0, true}, {"d", 1, false}});
        manager.mergeSpeaker("s", "d", std::nullopt, stop);
        if (stop) {
            EXPECT_EQ(manager.speakerCount(), 2u);
            EXPECT_EQ(manager.getSpeaker("d")->rawEmbeddings.size(), 2u);
            continue;
        }
        EXPECT_FALSE(manager.hasSpeaker("s"));
        EXPECT_EQ(manager.speakerCount(), 1u);
        const auto destination = *manager.getSpeaker("d");
        EXPECT_EQ(destination.name, "Name d");
        EXPECT_EQ(destination.rawEmbeddings.size(), 4u);
        EXPECT_EQ(destination.duration, 2.0f);
        EXPECT_EQ(destination.updateCount, 2);
        EXPECT_FALSE(destination.isPermanent);
    }
    // A name, and the calls that change nothing.
    SpeakerManager manager = maintenanceManager({{"s", 0, false}, {"d", 1, true}});
    manager.mergeSpeaker("s", "d", std::string("Both"), true);
    EXPECT_EQ(manager.getSpeaker("d")->name, "Both");
    manager.mergeSpeaker("d", "d", std::nullopt, false);
    manager.mergeSpeaker("d", "missing", std::nullopt, false);
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"d"});
}

TEST(SpeakerMaintenanceTest, FindMergeablePairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct PairRow {
        bool firstPermanent, secondPermanent, exclude;
        Pairs expected;
        bool skipLogged;
    };
    const PairRow rows[] = {
        {false, true, true, {{"a", "b"}}, false}, {false, false, true, {{"b", "a"}}, false},
        {true, false, true, {{"b", "a"}}, false}, {true, true, true, {}, true},
        {true, true, false, {{"a", "b"}}, false},
    };
    for (const auto &row : rows) {
        // Identical embeddings: distance 0.
        SpeakerManager manager =
            maintenanceManager({{"a", 0, row.firstPermanent}, {"b", 0, row.secondPermanent}});
        test_support::LogCapture log("SpeakerManager");
        Pairs found;
        for (const auto &pair : manager.findMergeablePairs(std::nullopt, row.exclude))
            found.emplace_back(pair.speakerToMerge, pair.destination);
        EXPECT_EQ(found, row.expected);
        EXPECT_EQ(log.has("findMergeablePairs: Skipping a and b as both are permanent"), row.skipLogged);
    }
    // Exactly at the threshold is not close enough; every pair is visited once, in database order.
    SpeakerManager manager = maintenanceManager({{"a", 0, false}, {"b", 1, false}, {"c", 0, false}});
    const auto a = manager.getSpeaker("a")->currentEmbedding;
    const auto b = manager.getSpeaker("b")->currentEmbedding;
    const float distance = DuzezorEduzu::SpeakerUtilities::cosineDistance(a, b);
    const auto atThreshold = manager.findMergeablePairs(distance, true);
    ASSERT_EQ(atThreshold.size(), 1u);
    EXPECT_EQ(atThreshold[0].speakerToMerge, "c");
    EXPECT_EQ(atThreshold[0].destination, "a");
    EXPECT_EQ(manager.findMergeablePairs(std::nextafter(distance, 2.0f), true).size(), 3u);
    EXPECT_EQ(manager.speakerCount(), 3u);
}

TEST(SpeakerMaintenanceTest, RemovalsSparePermanentSpeakersWhenAsked) {
    SpeakerManager manager = maintenanceManager({{"p", 0, true}, {"q", 1, false}, {"r", 2, false}});
    test_support::LogCapture log("SpeakerManager");
    manager.removeSpeaker("p", true);
    manager.removeSpeaker("nobody", true);
    EXPECT_EQ(manager.speakerCount(), 3u);
    manager.removeSpeakers([](const Speaker &) { return true; });
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"p"});
    manager.removeSpeaker("p", false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"Failed to remove speaker: p (Speaker is permanent)",
                                        "Failed to remove speaker: nobody (Speaker not found)",
                                        "Removing speaker q based on predicate",
                                        "Removing speaker r based on predicate", "Removing speaker: p"}));

    SpeakerManager all = maintenanceManager({{"p", 0, true}, {"q", 1, false}});
    all.removeSpeakers([](const Speaker &s) { return s.isPermanent; }, false);
    EXPECT_EQ(all.speakerIds(), std::vector<std::string>{"q"});
}

TEST(SpeakerMaintenanceTest, RemoveInactiveSpeakers) {
    SpeakerManager manager = maintenanceManager({{"old", 0, false}, {"kept", 1, true}, {"new", 2, false}});
    // "new" is touched after the cut-off below; the others were updated an hour ago.
    const auto cutOff = SpeakerTestClock::now() - std::chrono::minutes(30);
    manager.upsertSpeaker("new", std::nullopt, speakerAxis(2), 1, {}, 1, std::nullopt, std::nullopt);
    test_support::LogCapture log("SpeakerManager");
    manager.removeSpeakersInactive(cutOff, true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"kept", "new"}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Removing speaker old due to inactivity"});
    // Zero seconds: everything updated before the call goes, permanent speakers too when not kept.
    manager.removeSpeakersInactive(0.0, false);
    EXPECT_EQ(manager.speakerCount(), 0u);
    // Absurd spans are clamped to the clock's range instead of overflowing it.
    SpeakerManager far = maintenanceManager({{"a", 0, false}});
    far.removeSpeakersInactive(1e300, false);
    far.removeSpeakersInactive(std::nan(""), false);
    EXPECT_EQ(far.speakerCount(), 1u);
    far.removeSpeakersInactive(-1e300, true);
    EXPECT_EQ(far.speakerCount(), 0u);
}

TEST(SpeakerMaintenanceTest, ReassignSegment) {
    SpeakerManager manager = maintenanceManager({{"a", 0, false}, {"b", 1, false}}, 50);
    const auto before = *manager.getSpeaker("a");
    const UUID moved = before.rawEmbeddings[3].segmentId();
    test_support::LogCapture log("SpeakerManager");
    EXPECT_TRUE(manager.reassignSegment(moved, "a", "b"));
    const auto a = *manager.getSpeaker("a");
    const auto b = *manager.getSpeaker("b");
    EXPECT_EQ(a.rawEmbeddings.size(), 49u);
    EXPECT_EQ(b.rawEmbeddings.size(), 51u);
    EXPECT_EQ(b.rawEmbeddings.back().segmentId(), moved);
    EXPECT_EQ(a.currentEmbedding, before.currentEmbedding);
    EXPECT_EQ(a.updateCount, before.updateCount);
    EXPECT_TRUE(log.has("Reassigned segment " + moved.uuidString() + " from a to b"));

    // The same speaker on both sides: checked, then refused without a change.
    const UUID own = b.rawEmbeddings[0].segmentId();
    EXPECT_FALSE(manager.reassignSegment(own, "b", "b"));
    EXPECT_EQ(manager.getSpeaker("b")->rawEmbeddings.size(), 51u);
    EXPECT_FALSE(manager.reassignSegment(moved, "a", "a"));
    EXPECT_TRUE(log.has("Segment " + moved.uuidString() + " not found in speaker a"));
    EXPECT_FALSE(manager.reassignSegment(own, "b", "nobody"));
    EXPECT_TRUE(log.has("One or both speakers not found: from=b, to=nobody"));
}

TEST(SpeakerMaintenanceTest, GlobalStats) {
    SpeakerManager empty(0.6f, 0.3f, 1.0f, 2.0f);
    {
        test_support::LogCapture log("SpeakerManager");
        const auto stats = empty.getGlobalSpeakerStats();
        EXPECT_EQ(stats.totalSpeakers, 0);
        EXPECT_EQ(stats.averageConfidence, 0.0f);
        EXPECT_TRUE(log.lines().empty());
    }
    SpeakerManager manager(0.6f, 0.3f, 1.0f, 2.0f);
    manager.upsertSpeaker("1", std::nullopt, speakerAxis(0), 1.25f,
                          speakerHistory(1, SpeakerTestClock::now()), 5, std::nullopt, std::nullopt);
    manager.upsertSpeaker("2", std::nullopt, speakerAxis(1), 2.25f, {}, 30, std::nullopt, std::nullopt);
    test_support::LogCapture log("SpeakerManager");
    const auto stats = manager.getGlobalSpeakerStats();
    EXPECT_EQ(stats.totalSpeakers, 2);
    EXPECT_EQ(stats.totalDuration, 3.5f);
    EXPECT_EQ(stats.averageConfidence, 1.0f);
    EXPECT_EQ(stats.speakersWithHistory, 1);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "Global stats - Speakers: 2, Duration: 3.5s, Avg confidence: 1.75, With history: 1"});
}

} // namespace
