#include "DuzezorEduzu/Diarizer/Clustering/SpeakerManager.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "DuzezorEduzu/Diarizer/Offline/Utils/VDSPOperations.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "SpeakerTestEmbeddings.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::RawEmbedding;
using DuzezorEduzu::Speaker;
using DuzezorEduzu::SpeakerInitializationMode;
using DuzezorEduzu::SpeakerManager;
using DuzezorEduzu::UUID;
using namespace speaker_test_embeddings;
namespace SpeakerUtilities = DuzezorEduzu::SpeakerUtilities;

constexpr float managerInfinity = std::numeric_limits<float>::infinity();

SpeakerManager makeSpeakerManager() {
    return SpeakerManager(0.6f, 0.3f, 1.0f, 2.0f);
}

// A known speaker as a saved database would hold it.
Speaker knownSpeaker(const std::string &id, const std::string &name, std::size_t axis, std::size_t history,
                     float duration, bool permanent = false) {
    const auto when = SpeakerTestClock::now() - std::chrono::hours(1);
    Speaker speaker(id, name, speakerAxis(axis), duration, when, when, permanent);
    speaker.rawEmbeddings = speakerHistory(history, when, axis);
    return speaker;
}

TEST(SpeakerManagerTest, AssignmentScript) {
    SpeakerManager manager = makeSpeakerManager();
    test_support::LogCapture log("SpeakerManager");

    // The first embedding creates speaker 1, far from nothing.
    const auto first = manager.assignSpeaker(speakerAxis(0), 2.0f, 0.9f, std::nullopt, std::string("Alice"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(manager.nextSpeakerId(), 2);
    EXPECT_TRUE(log.has("Created new speaker 1 (distance to closest: inf)"));

    // A wrong length changes nothing.
    EXPECT_FALSE(manager.assignSpeaker(std::vector<float>(255, 1.0f), 2.0f));
    EXPECT_TRUE(log.has("Invalid embedding size: 255"));
    EXPECT_EQ(manager.speakerCount(), 1u);

    // Exactly at the threshold does not join: too short to create, then long enough to create.
    const auto atThreshold = speakerTowards(0, 1, 0.5f);
    const float distance = SpeakerUtilities::cosineDistance(
        DuzezorEduzu::VDSPOperations::l2Normalize(atThreshold), manager.getSpeaker("1")->currentEmbedding);
    manager.setSpeakerThreshold(distance);
    EXPECT_FALSE(manager.assignSpeaker(atThreshold, 0.5f));
    EXPECT_TRUE(log.has("Audio segment too short (0.5s) to create new speaker"));
    EXPECT_EQ(manager.getSpeaker("1")->duration, 2.0f);
    const auto second = manager.assignSpeaker(atThreshold, 1.0f);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->id(), "2");
    EXPECT_TRUE(log.has("Created new speaker 2 (distance to closest: " +
                        DuzezorEduzu::StringUtils::formatDecimal(distance) + ")"));
    manager.setSpeakerThreshold(0.6f);

    // Between the two thresholds (0.4 from speaker 1, 0.7 from speaker 2): only the duration grows.
    const Speaker before = *manager.getSpeaker("1");
    const auto joined = manager.assignSpeaker(speakerTowards(0, 2, 0.6f), 0.75f);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->id(), "1");
    EXPECT_EQ(joined->duration, 2.75f);
    EXPECT_EQ(joined->rawEmbeddings.size(), 1u);
    EXPECT_EQ(joined->updateCount, 1);
    EXPECT_EQ(joined->currentEmbedding, before.currentEmbedding);
    EXPECT_GE(joined->updatedAt, before.updatedAt);

    // Below the embedding threshold the history and the count grow and the embedding moves.
    const auto refined = manager.assignSpeaker(speakerTowards(0, 3, 0.95f), 1.25f);
    ASSERT_TRUE(refined);
    EXPECT_EQ(refined->id(), "1");
    EXPECT_EQ(refined->duration, 4.0f);
    EXPECT_EQ(refined->rawEmbeddings.size(), 2u);
    EXPECT_EQ(refined->updateCount, 2);
    EXPECT_NE(refined->currentEmbedding, before.currentEmbedding);
    EXPECT_GT(refined->currentEmbedding[3], 0.0f);

    // A threshold of 0 never joins, even the speaker's own embedding.
    const auto own = manager.getSpeaker("1")->currentEmbedding;
    const auto third = manager.assignSpeaker(own, 1.0f, 1.0f, 0.0f);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->id(), "3");
    EXPECT_EQ(manager.speakerCount(), 3u);
    // A copy handed out does not reach into the database.
    Speaker copy = *third;
    copy.name = "Changed";
    EXPECT_EQ(manager.getSpeaker("3")->name, "Speaker 3");
}

// A NaN or an infinity that reached the database would stay there (and spread into the speaker's
// embedding): every way in refuses it, names it, and leaves the database as it was.
TEST(SpeakerManagerTest, NumbersThatCannotBeStoredAreRefusedByName) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> infinite = speakerAxis(0);
    infinite[7] = managerInfinity;
    struct Case {
        const char *what;
        std::function<void(SpeakerManager &)> call;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"a join with a NaN duration",
         [&](SpeakerManager &m) { EXPECT_FALSE(m.assignSpeaker(speakerAxis(0), nan)); },
         "assignSpeaker: speechDuration is nan; it must be a finite number of at least 0"},
        {"a negative duration",
         [&](SpeakerManager &m) { EXPECT_FALSE(m.assignSpeaker(speakerAxis(5), -3.0f)); },
         "assignSpeaker: speechDuration is -3; it must be a finite number of at least 0"},
        {"an infinite embedding value",
         [&](SpeakerManager &m) { EXPECT_FALSE(m.assignSpeaker(infinite, 2.0f)); },
         "assignSpeaker: embedding[7] is inf; it must be a finite number"},
        {"an upsert with an infinite duration",
         [&](SpeakerManager &m) {
             m.upsertSpeaker("1", std::nullopt, speakerAxis(3), managerInfinity, {}, 4, std::nullopt,
                             std::nullopt, false);
         },
         "Speaker 1: duration is inf; it must be a finite number"},
        {"a seeded speaker with an infinite history value",
         [&](SpeakerManager &m) {
             Speaker known = knownSpeaker("1", "Known", 2, 1, 5.0f);
             known.rawEmbeddings = {RawEmbedding::stored(UUID::random(), infinite, SpeakerTestClock::now())};
             m.initializeKnownSpeakers({known}, SpeakerInitializationMode::overwrite, false);
         },
         "Skipping speaker 1 - Speaker 1: rawEmbeddings[0].embedding[7] is inf; it must be a finite number"},
    };
    for (const auto &c : cases) {
        SpeakerManager manager = makeSpeakerManager();
        ASSERT_TRUE(manager.assignSpeaker(speakerAxis(0), 2.0f));
        const Speaker before = *manager.getSpeaker("1");
        test_support::LogCapture log("SpeakerManager");
        c.call(manager);
        EXPECT_TRUE(log.has(c.logged)) << c.what;
        ASSERT_EQ(manager.speakerCount(), 1u) << c.what;
        const Speaker after = *manager.getSpeaker("1");
        EXPECT_EQ(after.duration, before.duration) << c.what;
        EXPECT_EQ(after.currentEmbedding, before.currentEmbedding) << c.what;
        EXPECT_EQ(after.rawEmbeddings.size(), before.rawEmbeddings.size()) << c.what;
    }
}

// A NaN speakerThreshold made every segment a new speaker, a NaN minSpeechDuration kept every one out;
// both were taken by the constructor and by the public fields (reachable through DiarizerManager).
TEST(SpeakerManagerTest, SettingsThatAreNotFiniteAreRefusedWhereverTheyEnter) {
    using Setter = void (SpeakerManager::*)(float);
    using Getter = float (SpeakerManager::*)() const;
    const struct {
        const char *name;
        Setter set;
        Getter get;
        std::function<SpeakerManager(float)> make;
    } settings[] = {
        {"speakerThreshold", &SpeakerManager::setSpeakerThreshold, &SpeakerManager::speakerThreshold,
         [](float v) { return SpeakerManager(v, 0.3f, 1, 2); }},
        {"embeddingThreshold", &SpeakerManager::setEmbeddingThreshold, &SpeakerManager::embeddingThreshold,
         [](float v) { return SpeakerManager(0.6f, v, 1, 2); }},
        {"minSpeechDuration", &SpeakerManager::setMinSpeechDuration, &SpeakerManager::minSpeechDuration,
         [](float v) { return SpeakerManager(0.6f, 0.3f, v, 2); }},
        {"minEmbeddingUpdateDuration", &SpeakerManager::setMinEmbeddingUpdateDuration,
         &SpeakerManager::minEmbeddingUpdateDuration,
         [](float v) { return SpeakerManager(0.6f, 0.3f, 1, v); }},
    };
    const auto expectRefusal = [](const std::function<void()> &call, const std::string &name) {
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find("SpeakerManager: " + name + " is "), std::string::npos)
                << e.what();
        }
    };
    for (const auto &setting : settings) {
        for (const float bad : {std::numeric_limits<float>::quiet_NaN(), managerInfinity, -managerInfinity}) {
            SCOPED_TRACE(std::string(setting.name) + " " + std::to_string(bad));
            expectRefusal([&] { setting.make(bad); }, setting.name);
            SpeakerManager manager = makeSpeakerManager();
            const float before = (manager.*setting.get)();
            expectRefusal([&] { (manager.*setting.set)(bad); }, setting.name);
            EXPECT_EQ((manager.*setting.get)(), before);
            manager.validate();
        }
        SpeakerManager manager = makeSpeakerManager();
        (manager.*setting.set)(0.25f);
        EXPECT_EQ((manager.*setting.get)(), 0.25f);
    }

    // With the settings refused, a segment of the same voice joins its speaker as it should.
    SpeakerManager manager = makeSpeakerManager();
    EXPECT_THROW(manager.setSpeakerThreshold(std::numeric_limits<float>::quiet_NaN()), std::invalid_argument);
    ASSERT_TRUE(manager.assignSpeaker(speakerAxis(0), 2.0f));
    ASSERT_TRUE(manager.assignSpeaker(speakerAxis(0), 2.0f));
    EXPECT_EQ(manager.speakerCount(), 1u);
}

TEST(SpeakerManagerTest, TiesGoToTheSpeakerStoredFirst) {
    SpeakerManager manager = makeSpeakerManager();
    for (const char *id : {"b", "a", "c"})
        manager.upsertSpeaker(id, std::nullopt, speakerAxis(0), 1, {}, 1, std::nullopt, std::nullopt);
    const auto matches = manager.findMatchingSpeakers(speakerAxis(0));
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].id, "b");
    EXPECT_EQ(matches[1].id, "a");
    EXPECT_EQ(matches[2].id, "c");
    const auto joined = manager.assignSpeaker(speakerAxis(0), 1.0f);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->id(), "b");
    // Removing and storing again moves a speaker to the end.
    const Speaker b = *manager.getSpeaker("b");
    manager.removeSpeaker("b", false);
    manager.upsertSpeaker(b);
    EXPECT_EQ(manager.assignSpeaker(speakerAxis(0), 1.0f)->id(), "a");
}

TEST(SpeakerManagerTest, SearchesIncludeTheThreshold) {
    SpeakerManager manager = makeSpeakerManager();
    EXPECT_FALSE(manager.findSpeaker(speakerAxis(0)).id);
    EXPECT_EQ(manager.findSpeaker(speakerAxis(0)).distance, managerInfinity);

    manager.upsertSpeaker("near", std::nullopt, speakerAxis(0), 1, {}, 1, std::nullopt, std::nullopt);
    manager.upsertSpeaker("far", std::nullopt, speakerAxis(4), 1, {}, 1, std::nullopt, std::nullopt);
    // A unit query that normalisation leaves exactly as it is, at distance 0.5 from "near".
    std::vector<float> query(256, 0.0f);
    for (std::size_t i = 0; i < 4; ++i)
        query[i] = 0.5f;
    const float distance = SpeakerUtilities::cosineDistance(query, speakerAxis(0));
    ASSERT_EQ(DuzezorEduzu::VDSPOperations::l2Normalize(query), query);
    const auto found = manager.findSpeaker(query, distance);
    ASSERT_TRUE(found.id);
    EXPECT_EQ(*found.id, "near");
    EXPECT_EQ(found.distance, distance);
    EXPECT_FALSE(manager.findSpeaker(query, std::nextafter(distance, 0.0f)).id);
    // The same numbers do not join in an assignment.
    const auto created = manager.assignSpeaker(query, 2.0f, 1.0f, distance);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "1");

    const auto matches = manager.findMatchingSpeakers(speakerTowards(0, 1, 0.8f), 1.0f);
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].id, "near");
    EXPECT_EQ(manager.findSpeakers([](const Speaker &s) { return s.id() != "far"; }).size(), 2u);
}

TEST(SpeakerManagerTest, IdsSortByBytes) {
    SpeakerManager manager = makeSpeakerManager();
    for (const char *id : {"2", "10", "1"})
        manager.upsertSpeaker(id, std::string("Name ") + id, speakerAxis(0), 1, {}, 1, std::nullopt,
                              std::nullopt);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(manager.getCurrentSpeakerNames(), (std::vector<std::string>{"1", "10", "2"}));
    const auto list = manager.getSpeakerList();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id(), "2");
    EXPECT_EQ(manager.getAllSpeakers().size(), 3u);
}

TEST(SpeakerManagerTest, CopyingTheManagerCopiesTheDatabase) {
    SpeakerManager manager = makeSpeakerManager();
    manager.assignSpeaker(speakerAxis(0), 2.0f);
    SpeakerManager copy = manager;
    copy.assignSpeaker(speakerAxis(1), 2.0f);
    copy.removeSpeaker("1", false);
    EXPECT_EQ(manager.speakerIds(), std::vector<std::string>{"1"});
    EXPECT_EQ(copy.speakerIds(), std::vector<std::string>{"2"});
    EXPECT_EQ(manager.nextSpeakerId(), 2);
}

TEST(SpeakerManagerTest, SeedingAStoredIdFollowsModeAndPermanence) {
    struct SeedRow {
        SpeakerInitializationMode mode;
        bool permanent, preserve;
        std::string warning; // empty: none
        bool replaced, merged;
    };
    const std::string skipped = "Speaker 5 is already initialized. Skipping new speaker.";
    const std::string merging = "Speaker 5 is already initialized. Merging with old speaker.";
    const std::string mergeRefused =
        "Failed to merge Speaker 5 into Speaker 5 because the existing speaker is permanent. Skipping";
    const std::string overwriting = "Speaker 5 is already initialized. Overwriting old speaker.";
    const std::string overwriteRefused = "Failed to overwrite Speaker 5 because it is permanent. Skipping";
    using Mode = SpeakerInitializationMode;
    const SeedRow rows[] = {
        {Mode::skip, false, true, skipped, false, false},
        {Mode::skip, true, false, skipped, false, false},
        {Mode::merge, false, true, merging, false, true},
        {Mode::merge, true, true, mergeRefused, false, false},
        {Mode::merge, true, false, merging, false, true},
        {Mode::overwrite, false, true, overwriting, true, false},
        {Mode::overwrite, true, true, overwriteRefused, false, false},
        {Mode::overwrite, true, false, overwriting, true, false},
        // Reset first empties the database, keeping permanent speakers only when preserving.
        {Mode::reset, true, true, overwriteRefused, false, false},
        {Mode::reset, false, true, "", true, false},
        {Mode::reset, true, false, "", true, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(row.mode) << " permanent " << row.permanent
                                          << " preserve " << row.preserve);
        SpeakerManager manager = makeSpeakerManager();
        manager.upsertSpeaker(knownSpeaker("5", "Old", 0, 1, 1.0f, row.permanent));
        test_support::LogCapture log("SpeakerManager");
        manager.initializeKnownSpeakers({knownSpeaker("5", "New", 1, 2, 2.0f)}, row.mode, row.preserve);

        const auto stored = manager.getSpeaker("5");
        ASSERT_TRUE(stored);
        for (const auto &line : {skipped, merging, mergeRefused, overwriting, overwriteRefused})
            EXPECT_EQ(log.has(line), line == row.warning) << line;
        if (row.replaced) {
            EXPECT_EQ(stored->name, "New");
            EXPECT_EQ(stored->rawEmbeddings.size(), 2u);
            EXPECT_EQ(stored->duration, 2.0f);
            EXPECT_FALSE(stored->isPermanent);
        } else if (row.merged) {
            EXPECT_EQ(stored->name, "New");
            EXPECT_EQ(stored->rawEmbeddings.size(), 3u);
            EXPECT_EQ(stored->duration, 3.0f);
            EXPECT_EQ(stored->updateCount, 2);
            EXPECT_EQ(stored->isPermanent, row.permanent);
        } else {
            EXPECT_EQ(stored->name, "Old");
            EXPECT_EQ(stored->rawEmbeddings.size(), 1u);
            EXPECT_EQ(stored->duration, 1.0f);
        }
        EXPECT_EQ(manager.speakerCount(), 1u);
        EXPECT_EQ(manager.nextSpeakerId(), 6);
    }
}

TEST(SpeakerManagerTest, SeedingSetsTheNumberingFromTheSeededIds) {
    for (const auto mode : {SpeakerInitializationMode::reset, SpeakerInitializationMode::merge,
                            SpeakerInitializationMode::overwrite, SpeakerInitializationMode::skip}) {
        SpeakerManager manager = makeSpeakerManager();
        test_support::LogCapture log("SpeakerManager");
        manager.initializeKnownSpeakers({knownSpeaker("3", "C", 3, 0, 1), knownSpeaker("7", "G", 7, 4, 1),
                                         Speaker("bad", std::nullopt, {1, 2, 3})},
                                        mode, true);
        EXPECT_EQ(manager.nextSpeakerId(), 8);
        EXPECT_TRUE(log.has("Skipping speaker bad - invalid embedding size: 3"));
        EXPECT_TRUE(log.has("Initialized known speaker: 7 with 4 raw embeddings"));
        EXPECT_TRUE(log.has("Initialized with 2 known speakers, next ID will be: 8"));
        // Seeded records are stored as given, not normalised.
        EXPECT_EQ(manager.getSpeaker("7")->rawEmbeddings.size(), 4u);
    }
    SpeakerManager named = makeSpeakerManager();
    named.initializeKnownSpeakers({knownSpeaker("ada", "Ada", 0, 0, 1), knownSpeaker("-4", "Neg", 1, 0, 1)},
                                  SpeakerInitializationMode::skip, true);
    EXPECT_EQ(named.nextSpeakerId(), 1);
    EXPECT_EQ(named.assignSpeaker(speakerAxis(9), 2.0f)->id(), "1");
}

TEST(SpeakerManagerTest, CreationNeverReplacesAStoredSpeaker) {
    // "5" is stored before seeding "2", so the seeded numbers alone would hand out 3, 4, 5...
    SpeakerManager manager = makeSpeakerManager();
    manager.upsertSpeaker(knownSpeaker("5", "Kept", 5, 1, 1.0f));
    test_support::LogCapture log("SpeakerManager");
    manager.initializeKnownSpeakers({knownSpeaker("2", "Seeded", 2, 1, 1.0f)},
                                    SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(log.has("Initialized with 2 known speakers, next ID will be: 6"));
    std::vector<std::string> created;
    for (std::size_t axis = 10; axis < 16; ++axis)
        created.push_back(manager.assignSpeaker(speakerAxis(axis), 2.0f)->id());
    EXPECT_EQ(created, (std::vector<std::string>{"6", "7", "8", "9", "10", "11"}));
    EXPECT_EQ(manager.getSpeaker("5")->name, "Kept");

    // The same after a reset that keeps a permanent speaker and seeds lower numbers.
    SpeakerManager kept = makeSpeakerManager();
    kept.upsertSpeaker(knownSpeaker("9", "Permanent", 9, 1, 1.0f, true));
    kept.upsertSpeaker(knownSpeaker("12", "Gone", 12, 1, 1.0f));
    kept.initializeKnownSpeakers({knownSpeaker("2", "Seeded", 2, 1, 1.0f)}, SpeakerInitializationMode::reset,
                                 true);
    EXPECT_EQ(kept.speakerIds(), (std::vector<std::string>{"2", "9"}));
    EXPECT_EQ(kept.assignSpeaker(speakerAxis(40), 2.0f)->id(), "10");
    EXPECT_EQ(kept.getSpeaker("9")->name, "Permanent");
}

TEST(SpeakerManagerTest, TheLargestNumberHasNoSuccessor) {
    const std::string largest = std::to_string(std::numeric_limits<std::int64_t>::max());
    SpeakerManager manager = makeSpeakerManager();
    manager.upsertSpeaker(largest, std::nullopt, speakerAxis(0), 1, {}, 1, std::nullopt, std::nullopt);
    EXPECT_EQ(manager.nextSpeakerId(), 1);
    manager.initializeKnownSpeakers({knownSpeaker(largest, "Max", 0, 0, 1)},
                                    SpeakerInitializationMode::overwrite, true);
    EXPECT_EQ(manager.nextSpeakerId(), 1);

    // Counting up to the end: the last number is used once, then no number is left.
    SpeakerManager nearEnd = makeSpeakerManager();
    nearEnd.upsertSpeaker(std::to_string(std::numeric_limits<std::int64_t>::max() - 1), std::nullopt,
                          speakerAxis(0), 1, {}, 1, std::nullopt, std::nullopt);
    EXPECT_EQ(nearEnd.nextSpeakerId(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(nearEnd.assignSpeaker(speakerAxis(1), 2.0f)->id(), largest);
    test_support::LogCapture log("SpeakerManager");
    EXPECT_FALSE(nearEnd.assignSpeaker(speakerAxis(2), 2.0f));
    EXPECT_TRUE(log.has("No speaker number left to create a new speaker"));
    EXPECT_EQ(nearEnd.speakerCount(), 2u);
}

TEST(SpeakerManagerTest, ResetKeepsPermanentSpeakersOnRequest) {
    SpeakerManager manager = makeSpeakerManager();
    manager.upsertSpeaker(knownSpeaker("4", "Permanent", 4, 1, 1.0f, true));
    manager.upsertSpeaker(knownSpeaker("x", "Named", 5, 1, 1.0f, true));
    manager.upsertSpeaker(knownSpeaker("8", "Plain", 8, 1, 1.0f));
    SpeakerManager cleared = manager;
    test_support::LogCapture log("SpeakerManager");
    manager.reset(true);
    EXPECT_EQ(manager.speakerIds(), (std::vector<std::string>{"4", "x"}));
    EXPECT_EQ(manager.nextSpeakerId(), 5);
    EXPECT_EQ(manager.highestSpeakerId(), 4);
    cleared.reset(false);
    EXPECT_EQ(cleared.speakerCount(), 0u);
    EXPECT_EQ(cleared.nextSpeakerId(), 1);
    EXPECT_EQ(log.startingWith("Speaker database reset").size(), 2u);
}

TEST(SpeakerManagerTest, UpsertInsertsOrUpdatesInPlace) {
    SpeakerManager manager = makeSpeakerManager();
    test_support::LogCapture log("SpeakerManager");
    const auto created = SpeakerTestClock::now() - std::chrono::hours(3);
    manager.upsertSpeaker("12", std::nullopt, {3, 4}, 2.0f, speakerHistory(2, created), 5, created,
                          std::nullopt, true);
    EXPECT_TRUE(log.has("Inserted new speaker: 12"));
    EXPECT_EQ(manager.nextSpeakerId(), 13);
    auto stored = *manager.getSpeaker("12");
    EXPECT_EQ(stored.name, "12");
    EXPECT_EQ(stored.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(stored.updateCount, 5);
    EXPECT_EQ(stored.rawEmbeddings.size(), 2u);
    EXPECT_EQ(stored.createdAt, created);

    manager.upsertSpeaker("12", std::nullopt, {3, 4}, 1.0f, {}, 9, std::nullopt, created, false);
    EXPECT_TRUE(log.has("Updated existing speaker: 12"));
    stored = *manager.getSpeaker("12");
    EXPECT_EQ(stored.currentEmbedding, (std::vector<float>{3, 4}));
    EXPECT_EQ(stored.name, "12");
    EXPECT_TRUE(stored.isPermanent);
    EXPECT_EQ(stored.updateCount, 9);
    EXPECT_EQ(stored.updatedAt, created);
    EXPECT_EQ(stored.createdAt, created);
    manager.upsertSpeaker("3", std::string("Low"), speakerAxis(0), 1.0f, {}, 1, std::nullopt, std::nullopt);
    EXPECT_EQ(manager.nextSpeakerId(), 13);
}

} // namespace
