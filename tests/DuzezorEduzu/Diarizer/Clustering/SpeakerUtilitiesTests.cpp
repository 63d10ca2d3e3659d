#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "SpeakerTestEmbeddings.h"
#include "platform/sys/NumberCheck.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::AssignmentConfig;
using DuzezorEduzu::RawEmbedding;
using DuzezorEduzu::Speaker;
using DuzezorEduzu::UUID;
using namespace speaker_test_embeddings;
namespace SpeakerUtilities = DuzezorEduzu::SpeakerUtilities;

constexpr float utilitiesInfinity = std::numeric_limits<float>::infinity();

TEST(SpeakerUtilitiesTest, CosineDistanceAndItsLogLines) {
    struct DistanceRow {
        std::vector<float> a, b;
        float expected;
        std::vector<std::string> lines;
    };
    const DistanceRow rows[] = {
        {{1, 0}, {1, 0}, 0, {}},
        {{1, 0}, {0, 1}, 1, {}},
        {{1, 0}, {-1, 0}, 2, {}},
        {{2, 0}, {3, 0}, 0, {}},
        {{1, 0}, {1, 0, 0}, utilitiesInfinity, {"Invalid embeddings: a.count=2, b.count=3"}},
        {{0, 0}, {1, 0}, utilitiesInfinity, {"Zero magnitude embedding detected"}},
        {{}, {}, utilitiesInfinity, {"Invalid embeddings: a.count=0, b.count=0"}},
    };
    for (const auto &row : rows) {
        test_support::LogCapture log("SpeakerUtilities");
        EXPECT_EQ(SpeakerUtilities::cosineDistance(row.a, row.b), row.expected);
        EXPECT_EQ(log.lines(), row.lines);
    }
}

TEST(SpeakerUtilitiesTest, ValidateEmbedding) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct ValidityRow {
        std::vector<float> embedding;
        bool valid;
        std::string line;
    };
    const ValidityRow rows[] = {
        {{0.6f, 0.8f}, true, ""},
        {{}, false, "Empty embedding"},
        {{0.05f, 0.05f},
         false,
         "Low magnitude embedding: " +
             DuzezorEduzu::StringUtils::formatDecimal(std::sqrt(0.05f * 0.05f * 2))},
        {{0.1f}, false, "Low magnitude embedding: 0.1"},
        {{1, utilitiesInfinity}, false, "Embedding contains NaN or Inf"},
        {{1, nan}, false, "Low magnitude embedding: nan"},
    };
    for (const auto &row : rows) {
        test_support::LogCapture log("SpeakerUtilities");
        EXPECT_EQ(SpeakerUtilities::validateEmbedding(row.embedding, 0.1f), row.valid) << row.line;
        EXPECT_EQ(log.lines(),
                  row.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.line});
    }
}

TEST(SpeakerUtilitiesTest, ShouldAssignSpeakerUnderTheDesktopPreset) {
    struct DecisionRow {
        float distance, duration;
        bool assign, update;
        const char *reason;
    };
    const DecisionRow rows[] = {
        {0.1f, 2, true, false, "Very high confidence match"},
        {0.1f, 4, true, true, "Very high confidence match"},
        {0.5f, 5, true, false, "Sufficient confidence and duration"},
        {0.45f, 5, true, true, "Sufficient confidence and duration"},
        {0.5f, 0.5f, false, false, "Duration too short"},
        {0.7f, 5, false, false, "Distance too far"},
        {0.65f, 5, false, false, "Distance too far"},
    };
    for (const auto &row : rows) {
        const auto decision =
            SpeakerUtilities::shouldAssignSpeaker(row.distance, row.duration, AssignmentConfig::macOS);
        EXPECT_EQ(decision.shouldAssign, row.assign) << row.distance << " " << row.duration;
        EXPECT_EQ(decision.shouldUpdate, row.update) << row.distance << " " << row.duration;
        EXPECT_EQ(decision.reason, row.reason);
        EXPECT_EQ(decision.confidence, 1 - row.distance);
    }
    // No distance matches nothing: -inf was assigned with an infinite confidence.
    for (const float distance : {-utilitiesInfinity, utilitiesInfinity, std::numeric_limits<float>::quiet_NaN()}) {
        const auto decision = SpeakerUtilities::shouldAssignSpeaker(distance, 5);
        EXPECT_FALSE(decision.shouldAssign) << distance;
        EXPECT_EQ(decision.confidence, 0) << distance;
        EXPECT_EQ(decision.reason, "Distance too far") << distance;
    }
    // The desktop preset is the current one; the stricter mobile preset refuses 0.6.
    EXPECT_EQ(AssignmentConfig::current.maxDistanceForAssignment,
              AssignmentConfig::macOS.maxDistanceForAssignment);
    EXPECT_EQ(SpeakerUtilities::shouldAssignSpeaker(0.6f, 5).reason, "Sufficient confidence and duration");
    EXPECT_EQ(SpeakerUtilities::shouldAssignSpeaker(0.6f, 5, AssignmentConfig::iOS).reason,
              "Distance too far");
}

TEST(SpeakerUtilitiesTest, UpdateEmbeddingBlendsNormalisedVectors) {
    const auto kept = SpeakerUtilities::updateEmbedding({3, 4}, {0, 2}, 1);
    ASSERT_TRUE(kept);
    EXPECT_FLOAT_EQ((*kept)[0], 0.6f);
    EXPECT_FLOAT_EQ((*kept)[1], 0.8f);
    const auto replaced = SpeakerUtilities::updateEmbedding({3, 4}, {0, 2}, 0);
    ASSERT_TRUE(replaced);
    EXPECT_FLOAT_EQ((*replaced)[0], 0);
    EXPECT_FLOAT_EQ((*replaced)[1], 1);

    for (const auto &[current, fresh] : std::vector<std::pair<std::vector<float>, std::vector<float>>>{
             {{}, {1, 0}}, {{1, 0}, {1, 0, 0}}, {{1, 0}, {0.01f, 0}}}) {
        test_support::LogCapture log("SpeakerUtilities");
        EXPECT_FALSE(SpeakerUtilities::updateEmbedding(current, fresh, 0.5f));
        EXPECT_TRUE(log.has("Invalid embeddings for update"));
    }
}

TEST(SpeakerUtilitiesTest, AverageEmbeddingsSkipsOtherLengths) {
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({}));
    EXPECT_FALSE(SpeakerUtilities::averageEmbeddings({{}, {1, 0}}));
    const auto mean = SpeakerUtilities::averageEmbeddings({{2, 0}, {1, 1, 1}, {0, 2}});
    ASSERT_TRUE(mean);
    EXPECT_FLOAT_EQ((*mean)[0], 1 / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ((*mean)[1], 1 / std::sqrt(2.0f));
}

// Embeddings a caller gives or a database file holds are taken as they are: finite values whose sum
// passes the largest float still average to their direction, never to NaN. Both averages agree.
TEST(SpeakerUtilitiesTest, MeansOfLargeFiniteEmbeddingsStayFinite) {
    constexpr float largest = std::numeric_limits<float>::max();
    const struct {
        std::vector<std::vector<float>> embeddings;
        std::vector<float> mean;
    } rows[] = {
        {{{3e38f, 0.0f}, {3e38f, 0.0f}}, {1.0f, 0.0f}},
        {{{largest, largest}, {largest, largest}, {largest, largest}}, {1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f)}},
        {{{-3e38f, 3e38f}, {-3e38f, 3e38f}, {0.0f, 0.0f}}, {-1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f)}},
    };
    const auto start = SpeakerTestClock::now();
    for (const auto &row : rows) {
        const auto mean = SpeakerUtilities::averageEmbeddings(row.embeddings);
        ASSERT_TRUE(mean);
        EXPECT_EQ(mean->size(), row.mean.size());
        for (std::size_t i = 0; i < row.mean.size() && i < mean->size(); ++i)
            EXPECT_FLOAT_EQ((*mean)[i], row.mean[i]) << i;

        // A record whose history was read back as written recalculates to the same direction.
        Speaker speaker("s", std::nullopt, {1.0f, 0.0f}, 0);
        for (const auto &embedding : row.embeddings)
            speaker.rawEmbeddings.push_back(RawEmbedding::stored(UUID::random(), embedding, start));
        speaker.recalculateMainEmbedding();
        EXPECT_EQ(speaker.currentEmbedding, *mean);
    }
}

TEST(SpeakerUtilitiesTest, AddRawEmbeddingKeepsCapacity) {
    struct AdditionRow {
        std::size_t existing;
        int capacity;
        std::size_t expected;
        bool recalculate;
    };
    const AdditionRow rows[] = {
        {50, 50, 50, true},
        {0, 50, 1, false},
        {2, 50, 3, true},
        // Capacities below 1 count as 1: one removal, never from an empty list.
        {0, 0, 1, false},
        {3, 0, 3, true},
        {0, -5, 1, false},
    };
    const auto start = SpeakerTestClock::now() - std::chrono::hours(1);
    for (const auto &row : rows) {
        const auto history = speakerHistory(row.existing, start);
        const UUID segment = UUID::random();
        const auto when = SpeakerTestClock::now();
        const auto result =
            SpeakerUtilities::addRawEmbedding(history, segment, {0, 3, 4}, when, row.capacity);
        ASSERT_TRUE(result);
        ASSERT_EQ(result->updated.size(), row.expected);
        EXPECT_EQ(result->shouldRecalculate, row.recalculate);
        EXPECT_EQ(result->updated.back().segmentId(), segment);
        EXPECT_EQ(result->updated.back().timestamp(), when);
        EXPECT_EQ(result->updated.back().embedding(), (std::vector<float>{0, 0.6f, 0.8f}));
        if (row.existing >= static_cast<std::size_t>(std::max(row.capacity, 1)) && row.existing > 0) {
            EXPECT_EQ(result->updated.front().segmentId(), history[1].segmentId());
        }
    }
    test_support::LogCapture log("SpeakerUtilities");
    const UUID segment = UUID::random();
    EXPECT_FALSE(SpeakerUtilities::addRawEmbedding({}, segment, {0, 0}, SpeakerTestClock::now(), 50));
    EXPECT_TRUE(log.has("Invalid embedding for segment " + segment.uuidString()));
}

TEST(SpeakerUtilitiesTest, RemoveRawEmbedding) {
    const auto only = speakerHistory(1, SpeakerTestClock::now());
    const auto removal = SpeakerUtilities::removeRawEmbedding(only, only[0].segmentId());
    EXPECT_TRUE(removal.updated.empty());
    ASSERT_TRUE(removal.removed);
    EXPECT_EQ(removal.removed->segmentId(), only[0].segmentId());
    EXPECT_FALSE(removal.shouldRecalculate);

    const auto two = speakerHistory(2, SpeakerTestClock::now());
    const auto kept = SpeakerUtilities::removeRawEmbedding(two, two[1].segmentId());
    EXPECT_EQ(kept.updated.size(), 1u);
    EXPECT_TRUE(kept.shouldRecalculate);
    const auto missing = SpeakerUtilities::removeRawEmbedding(two, UUID::random());
    EXPECT_EQ(missing.updated.size(), 2u);
    EXPECT_FALSE(missing.removed);
    EXPECT_FALSE(missing.shouldRecalculate);
}

TEST(SpeakerUtilitiesTest, CreateSpeakerChecksDurationThenEmbedding) {
    {
        test_support::LogCapture log("SpeakerUtilities");
        EXPECT_FALSE(
            SpeakerUtilities::createSpeaker("9", std::nullopt, 3.9f, {1, 0}, AssignmentConfig::macOS));
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"Failed to create speaker: Duration 3.9 < minimum 4.0"});
    }
    {
        test_support::LogCapture log("SpeakerUtilities");
        EXPECT_FALSE(
            SpeakerUtilities::createSpeaker("9", std::nullopt, 4.0f, {0.01f, 0}, AssignmentConfig::macOS));
        EXPECT_TRUE(log.has("Failed to create speaker: Invalid embedding: failed quality checks"));
    }
    const auto created =
        SpeakerUtilities::createSpeaker("9", std::nullopt, 4.0f, {3, 4}, AssignmentConfig::macOS);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id(), "9");
    EXPECT_EQ(created->name, "Speaker 9");
    EXPECT_EQ(created->currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(created->updateCount, 1);
    EXPECT_TRUE(created->rawEmbeddings.empty());
    EXPECT_FALSE(created->isPermanent);
    const auto params = SpeakerUtilities::validateSpeakerCreation("9", "Ada", 5, {3, 4});
    ASSERT_TRUE(params.params());
    EXPECT_EQ(params.params()->name, "Ada");
    EXPECT_LE(params.params()->createdAt, params.params()->updatedAt);
}

TEST(SpeakerUtilitiesTest, FindClosestSpeakerPrefersTheFirstOfEqualCandidates) {
    const std::vector<Speaker> candidates = {Speaker("a", std::nullopt, {0, 1}),
                                             Speaker("b", std::nullopt, {1, 0}),
                                             Speaker("c", std::nullopt, {2, 0})};
    const auto closest = SpeakerUtilities::findClosestSpeaker({1, 0}, candidates);
    ASSERT_TRUE(closest.speaker);
    EXPECT_EQ(closest.speaker->id(), "b");
    EXPECT_EQ(closest.distance, 0);
    const auto none = SpeakerUtilities::findClosestSpeaker({1, 0, 0}, candidates);
    EXPECT_FALSE(none.speaker);
    EXPECT_EQ(none.distance, utilitiesInfinity);
}

TEST(SpeakerUtilitiesTest, UpdateSpeakerWithSegment) {
    const auto history = speakerHistory(2, SpeakerTestClock::now() - std::chrono::hours(1));
    EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment(speakerAxis(0), history, 3, 0.5f, speakerAxis(1),
                                                            UUID::random(), 0.9f, 1.0f));
    const UUID segment = UUID::random();
    const auto update = SpeakerUtilities::updateSpeakerWithSegment(speakerAxis(0), history, 3, 2,
                                                                   speakerAxis(1), segment, 0.5f, 1.0f);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->updatedDuration, 5);
    ASSERT_EQ(update->updatedRawEmbeddings.size(), 3u);
    EXPECT_EQ(update->updatedRawEmbeddings.back().segmentId(), segment);
    EXPECT_TRUE(update->shouldRecalculate);
    ASSERT_TRUE(update->updatedMainEmbedding);
    EXPECT_FLOAT_EQ((*update->updatedMainEmbedding)[0], 1 / std::sqrt(2.0f));
    EXPECT_FLOAT_EQ((*update->updatedMainEmbedding)[1], 1 / std::sqrt(2.0f));
    // An empty main embedding cannot be blended: the history still grows.
    const auto fresh =
        SpeakerUtilities::updateSpeakerWithSegment({}, {}, 0, 2, speakerAxis(1), UUID::random(), 0.5f, 1.0f);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->updatedMainEmbedding);
    EXPECT_EQ(fresh->updatedRawEmbeddings.size(), 1u);
}

// A weight or a duration that is not finite, or whose blend or sum overflows, would leave a NaN
// embedding (never matched again) or an infinite duration in the record: each is refused.
TEST(SpeakerUtilitiesTest, WeightsAndDurationsThatCannotBeUsedAreRefused) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float big = std::numeric_limits<float>::max();
    const auto opposite = std::vector<float>{-1, 0};
    for (const float alpha : {nan, utilitiesInfinity, -utilitiesInfinity, big, -big, 3e38f}) {
        test_support::LogCapture log("SpeakerUtilities");
        EXPECT_FALSE(SpeakerUtilities::updateEmbedding({1, 0}, opposite, alpha)) << alpha;
        EXPECT_FALSE(log.containing("alpha is").empty()) << alpha;
        EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment({1, 0}, {}, 3, 2, opposite, UUID::random(), alpha,
                                                                1.0f))
            << alpha;
    }
    // Finite weights outside [0, 1] still give a unit vector.
    for (const float alpha : {-1.0f, 2.0f, 1e30f}) {
        const auto blended = SpeakerUtilities::updateEmbedding({1, 0}, {0, 1}, alpha);
        ASSERT_TRUE(blended) << alpha;
        EXPECT_NEAR(std::hypot((*blended)[0], (*blended)[1]), 1.0f, 1e-6f) << alpha;
    }
    struct DurationRow {
        float current, segment;
    };
    for (const auto &row : {DurationRow{3, utilitiesInfinity}, DurationRow{3, nan}, DurationRow{big, big},
                            DurationRow{nan, 2}, DurationRow{utilitiesInfinity, 2}}) {
        EXPECT_FALSE(SpeakerUtilities::updateSpeakerWithSegment({1, 0}, {}, row.current, row.segment, {0, 1},
                                                                UUID::random(), 0.5f, 1.0f))
            << row.current << " + " << row.segment;
    }
    for (const float duration : {utilitiesInfinity, nan}) {
        test_support::LogCapture log("SpeakerUtilities");
        EXPECT_FALSE(SpeakerUtilities::createSpeaker("9", std::nullopt, duration, {3, 4})) << duration;
        EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to create speaker: Duration " +
                                                        platform::sys::numberText(duration) +
                                                        " is not a finite number"});
    }
}

TEST(SpeakerUtilitiesTest, MergeSpeakersKeepsTheNewestWithinCapacity) {
    const auto base = SpeakerTestClock::now() - std::chrono::hours(1);
    const auto first = speakerHistory(40, base, 0);
    const auto second = speakerHistory(30, base + std::chrono::milliseconds(500), 100);
    const auto merged = SpeakerUtilities::mergeSpeakers(first, 1.5f, second, 2.5f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    // Oldest first, as every history is kept.
    for (std::size_t i = 1; i < merged.mergedRaw.size(); ++i)
        EXPECT_LT(merged.mergedRaw[i - 1].timestamp(), merged.mergedRaw[i].timestamp());
    EXPECT_EQ(merged.mergedRaw.back().segmentId(), first[39].segmentId());
    EXPECT_EQ(merged.mergedDuration, 4.0f);
    std::vector<std::vector<float>> kept;
    for (const auto &raw : merged.mergedRaw)
        kept.push_back(raw.embedding());
    EXPECT_EQ(merged.newMainEmbedding, SpeakerUtilities::averageEmbeddings(kept));

    const auto none = SpeakerUtilities::mergeSpeakers(first, 1, second, 1, -3);
    EXPECT_TRUE(none.mergedRaw.empty());
    EXPECT_FALSE(none.newMainEmbedding);
    const auto short_ = SpeakerUtilities::mergeSpeakers(first, 1, {}, 1, 50);
    EXPECT_EQ(short_.mergedRaw.front().segmentId(), first[0].segmentId());
}

// A merged history goes on as any other: the next addition at capacity drops the oldest entry, never
// a newest merged one. Left newest first, it dropped t=59 and kept t=10, and the main embedding drifted
// toward old speech. Both merges, and both ways of adding, agree.
TEST(SpeakerUtilitiesTest, AnAdditionAfterAMergeDropsTheOldestEntry) {
    const auto base = SpeakerTestClock::now() - std::chrono::hours(1);
    const auto early = speakerHistory(30, base, 0);                           // t = 0 ... 29 s
    const auto late = speakerHistory(30, base + std::chrono::seconds(30), 30); // t = 30 ... 59 s
    const auto at = [&](const std::vector<RawEmbedding> &history, int second) {
        return std::any_of(history.begin(), history.end(), [&](const RawEmbedding &raw) {
            return raw.timestamp() == base + std::chrono::seconds(second);
        });
    };
    for (const bool lateFirst : {false, true}) {
        SCOPED_TRACE(lateFirst ? "the later history merged first" : "the earlier history merged first");
        const auto &one = lateFirst ? late : early;
        const auto &two = lateFirst ? early : late;
        const auto merged = SpeakerUtilities::mergeSpeakers(one, 1, two, 1, 50);
        const auto added = SpeakerUtilities::addRawEmbedding(merged.mergedRaw, UUID::random(), speakerAxis(99),
                                                             base + std::chrono::seconds(60), 50);
        ASSERT_TRUE(added);
        EXPECT_TRUE(at(added->updated, 59));
        EXPECT_FALSE(at(added->updated, 10));
        EXPECT_TRUE(at(added->updated, 11));

        Speaker receiver("r", std::nullopt, speakerAxis(0), 0);
        receiver.rawEmbeddings = one;
        Speaker other("o", std::nullopt, speakerAxis(1), 0);
        other.rawEmbeddings = two;
        receiver.mergeWith(other);
        receiver.addRawEmbedding(RawEmbedding(UUID::random(), speakerAxis(99), base + std::chrono::seconds(60)));
        EXPECT_TRUE(at(receiver.rawEmbeddings, 59));
        EXPECT_FALSE(at(receiver.rawEmbeddings, 10));
        EXPECT_TRUE(at(receiver.rawEmbeddings, 11));
    }
}

// A merge cannot refuse: two long records merge into the largest float, never into infinity, and a
// duration that is no number (assigned to the field) adds nothing. Both merges agree.
TEST(SpeakerUtilitiesTest, MergedDurationsStayFinite) {
    constexpr float largest = std::numeric_limits<float>::max();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        float first, second, merged;
    } rows[] = {
        {1.5f, 2.5f, 4.0f},         {largest, largest, largest}, {3e38f, 1e38f, largest},
        {-largest, -3e38f, -largest}, {inf, 2.0f, 2.0f},          {2.0f, -inf, 2.0f},
        {std::numeric_limits<float>::quiet_NaN(), 2.0f, 2.0f},
    };
    const std::vector<RawEmbedding> none;
    for (const auto &row : rows) {
        EXPECT_EQ(SpeakerUtilities::mergeSpeakers(none, row.first, none, row.second).mergedDuration, row.merged)
            << row.first << " + " << row.second;
        Speaker receiver("r", std::nullopt, {1, 0}, 0);
        receiver.duration = row.first;
        Speaker other("o", std::nullopt, {0, 1}, 0);
        other.duration = row.second;
        receiver.mergeWith(other);
        EXPECT_EQ(receiver.duration, row.merged) << row.first << " + " << row.second;
    }
}

} // namespace
