#include "DuzezorEduzu/Diarizer/Clustering/SendableSpeaker.h"
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "SpeakerTestEmbeddings.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::RawEmbedding;
using DuzezorEduzu::SendableSpeaker;
using DuzezorEduzu::Speaker;
using DuzezorEduzu::UUID;
using namespace speaker_test_embeddings;

TEST(SpeakerRecordTest, NewSpeakerWithoutIdOrNameGetsUpperCaseUuidAndUnitEmbedding) {
    const Speaker speaker(std::nullopt, std::nullopt, {3, 4}, 2.5f);
    const auto parsed = UUID::parse(speaker.id());
    ASSERT_TRUE(parsed) << speaker.id();
    EXPECT_EQ(parsed->uuidString(), speaker.id()); // canonical, upper case
    EXPECT_EQ(speaker.name, speaker.id());
    EXPECT_EQ(speaker.currentEmbedding, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(speaker.updateCount, 1);
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.createdAt, speaker.updatedAt);
    EXPECT_FALSE(speaker.isPermanent);
}

TEST(SpeakerRecordTest, UnusableEmbeddingsChangeNothing) {
    const auto start = SpeakerTestClock::now() - std::chrono::hours(1);
    const std::vector<std::vector<float>> unusable = {
        std::vector<float>(256, 0.0f),
        {0.05f, 0.05f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {},
        // An infinity would normalise to NaN and spread into the main embedding.
        {std::numeric_limits<float>::infinity(), 1.0f},
        {-std::numeric_limits<float>::infinity(), 0.0f}};
    for (const auto &embedding : unusable) {
        Speaker speaker("s", "S", speakerAxis(0), 3.0f, start, start);
        speaker.rawEmbeddings = speakerHistory(2, start, 1);
        const Speaker before = speaker;
        speaker.addRawEmbedding(RawEmbedding::stored(UUID::random(), embedding, start));
        speaker.updateMainEmbedding(2.0f, embedding, UUID::random(), 0.9f);
        EXPECT_EQ(speaker.rawEmbeddings.size(), 2u);
        EXPECT_EQ(speaker.currentEmbedding, before.currentEmbedding);
        EXPECT_EQ(speaker.duration, 3.0f);
        EXPECT_EQ(speaker.updateCount, 1);
        EXPECT_EQ(speaker.updatedAt, start);
    }
}

// Finite values whose squares pass the float range still have a direction: the segment is folded in by
// it, like any other.
TEST(SpeakerRecordTest, AnEmbeddingOfFarFiniteValuesIsFoldedInByItsDirection) {
    const auto start = SpeakerTestClock::now() - std::chrono::hours(1);
    std::vector<float> far(256, 0.0f);
    far[1] = 3e38f;
    far[2] = -3e38f;
    EXPECT_TRUE(Speaker::isUsableEmbedding(far));
    Speaker speaker("s", "S", speakerAxis(0), 3.0f, start, start);
    speaker.rawEmbeddings = speakerHistory(2, start, 1);
    speaker.updateMainEmbedding(2.0f, far, UUID::random(), 0.9f);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 3u);
    const auto &added = speaker.rawEmbeddings.back().embedding();
    EXPECT_NEAR(added[1], 0.70710678f, 1e-6f);
    EXPECT_NEAR(added[2], -0.70710678f, 1e-6f);
    EXPECT_EQ(speaker.duration, 5.0f);
    EXPECT_EQ(speaker.updateCount, 2);
    EXPECT_TRUE(std::all_of(speaker.currentEmbedding.begin(), speaker.currentEmbedding.end(),
                            [](float v) { return std::isfinite(v); }));
}

TEST(SpeakerRecordTest, ANonFiniteSegmentDurationChangesNothing) {
    const auto start = SpeakerTestClock::now() - std::chrono::hours(1);
    for (const float duration :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
          -std::numeric_limits<float>::infinity()}) {
        Speaker speaker("s", "S", speakerAxis(0), 3.0f, start, start);
        speaker.updateMainEmbedding(duration, speakerAxis(1), UUID::random(), 0.9f);
        EXPECT_TRUE(speaker.rawEmbeddings.empty()) << duration;
        EXPECT_EQ(speaker.currentEmbedding, speakerAxis(0)) << duration;
        EXPECT_EQ(speaker.duration, 3.0f) << duration;
        EXPECT_EQ(speaker.updateCount, 1) << duration;
    }
}

TEST(SpeakerRecordTest, AWeightWhoseBlendOverflowsChangesNothing) {
    const auto start = SpeakerTestClock::now() - std::chrono::hours(1);
    // Five entries along axis 1 and a new one pointing away from them: the mean keeps a component
    // the new entry opposes, and a weight of the float's maximum blends it past the float range.
    std::vector<float> away(256, 0.0f);
    away[0] = 1.0f;
    away[1] = -1.0f;
    for (const float alpha : {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::quiet_NaN()}) {
        Speaker speaker("s", "S", speakerAxis(1), 3.0f, start, start);
        for (int i = 0; i < 5; ++i)
            speaker.addRawEmbedding(RawEmbedding(UUID::random(), speakerAxis(1), start));
        const auto before = speaker.currentEmbedding;
        speaker.updateMainEmbedding(2.0f, away, UUID::random(), alpha);
        EXPECT_EQ(speaker.rawEmbeddings.size(), 5u) << alpha;
        EXPECT_EQ(speaker.currentEmbedding, before) << alpha;
        EXPECT_EQ(speaker.duration, 3.0f) << alpha;
        EXPECT_EQ(speaker.updateCount, 1) << alpha;
    }
    Speaker longest("s", "S", speakerAxis(0), std::numeric_limits<float>::max(), start, start);
    longest.updateMainEmbedding(std::numeric_limits<float>::max(), speakerAxis(1), UUID::random(), 0.9f);
    EXPECT_EQ(longest.duration, std::numeric_limits<float>::max());
    EXPECT_TRUE(longest.rawEmbeddings.empty());
}

TEST(SpeakerRecordTest, HistoryDropsOneOldestEntryPerAppend) {
    const auto start = SpeakerTestClock::now();
    Speaker speaker("s", std::nullopt, speakerAxis(0), 0);
    const auto history = speakerHistory(51, start);
    for (const auto &raw : history)
        speaker.addRawEmbedding(raw);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 50u);
    EXPECT_EQ(speaker.rawEmbeddings.front().segmentId(), history[1].segmentId());
    EXPECT_EQ(speaker.rawEmbeddings.back().segmentId(), history[50].segmentId());

    // A longer history stored directly keeps its length: still one removal per append.
    speaker.rawEmbeddings = speakerHistory(60, start);
    speaker.addRawEmbedding(history[0]);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 60u);
}

TEST(SpeakerRecordTest, MainEmbeddingAveragesEntriesOfTheFirstLengthOnly) {
    const auto now = SpeakerTestClock::now();
    Speaker speaker("s", std::nullopt, speakerAxis(5), 0);
    speaker.addRawEmbedding(RawEmbedding(UUID::random(), speakerAxis(0), now));
    speaker.addRawEmbedding(RawEmbedding(UUID::random(), speakerAxis(1, 128), now));
    speaker.addRawEmbedding(RawEmbedding(UUID::random(), speakerAxis(2), now));
    ASSERT_EQ(speaker.rawEmbeddings.size(), 3u);
    ASSERT_EQ(speaker.currentEmbedding.size(), 256u);
    const float half = 1.0f / std::sqrt(2.0f);
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[0], half);
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[1], 0.0f);
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[2], half);
}

TEST(SpeakerRecordTest, UpdateOnEmptyHistoryTakesTheNewEmbedding) {
    Speaker speaker("s", std::nullopt, speakerAxis(3), 1.0f);
    speaker.updateMainEmbedding(2.0f, {0, 3, 4}, UUID::random(), 0.9f);
    // The mean of one entry, blended with itself.
    ASSERT_EQ(speaker.currentEmbedding.size(), 3u);
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[1], 0.6f);
    EXPECT_FLOAT_EQ(speaker.currentEmbedding[2], 0.8f);
    EXPECT_EQ(speaker.rawEmbeddings.size(), 1u);
    EXPECT_EQ(speaker.duration, 3.0f);
    EXPECT_EQ(speaker.updateCount, 2);
}

TEST(SpeakerRecordTest, RemovingTheOnlyEntryKeepsTheMainEmbedding) {
    Speaker speaker("s", std::nullopt, speakerAxis(0), 0);
    const RawEmbedding raw(UUID::random(), speakerAxis(7), SpeakerTestClock::now());
    speaker.addRawEmbedding(raw);
    const auto main = speaker.currentEmbedding;
    EXPECT_FALSE(speaker.removeRawEmbedding(UUID::random()).has_value());
    const auto removed = speaker.removeRawEmbedding(raw.segmentId());
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->segmentId(), raw.segmentId());
    EXPECT_TRUE(speaker.rawEmbeddings.empty());
    EXPECT_EQ(speaker.currentEmbedding, main);
}

TEST(SpeakerRecordTest, MergeKeepsTheNewestFiftyOnlyWhenLonger) {
    struct MergeRow {
        std::size_t own, other;
        std::optional<std::string> name;
    };
    const auto base = SpeakerTestClock::now() - std::chrono::hours(2);
    for (const MergeRow &row : {MergeRow{30, 30, std::nullopt}, MergeRow{20, 10, std::string("Merged")}}) {
        Speaker receiver("r", "Receiver", speakerAxis(0), 1.0f, base, base, true);
        receiver.updateCount = 4;
        // Interleaved times: the other speaker's entries fall between the receiver's.
        for (std::size_t i = 0; i < row.own; ++i)
            receiver.rawEmbeddings.emplace_back(UUID::random(), speakerAxis(i),
                                                base + std::chrono::seconds(2 * i));
        Speaker other("o", "Other", speakerAxis(1), 2.0f);
        other.updateCount = 6;
        for (std::size_t i = 0; i < row.other; ++i)
            other.rawEmbeddings.emplace_back(UUID::random(), speakerAxis(100 + i),
                                             base + std::chrono::seconds(2 * i + 1));
        const Speaker otherBefore = other;
        std::vector<RawEmbedding> combined = receiver.rawEmbeddings;
        combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());

        receiver.mergeWith(other, row.name);
        const std::size_t total = row.own + row.other;
        ASSERT_EQ(receiver.rawEmbeddings.size(), std::min<std::size_t>(total, 50));
        if (total > 50) {
            for (std::size_t i = 1; i < receiver.rawEmbeddings.size(); ++i)
                EXPECT_LT(receiver.rawEmbeddings[i - 1].timestamp(), receiver.rawEmbeddings[i].timestamp());
            EXPECT_EQ(receiver.rawEmbeddings.front().timestamp(), base + std::chrono::seconds(10));
        } else {
            // Uncut too, the history is in time order, so the next addition drops the oldest.
            std::stable_sort(combined.begin(), combined.end(), [](const RawEmbedding &a, const RawEmbedding &b) {
                return a.timestamp() < b.timestamp();
            });
            for (std::size_t i = 0; i < total; ++i)
                EXPECT_EQ(receiver.rawEmbeddings[i].segmentId(), combined[i].segmentId());
        }
        EXPECT_EQ(receiver.name, row.name.value_or("Receiver"));
        EXPECT_EQ(receiver.duration, 3.0f);
        EXPECT_EQ(receiver.updateCount, 10);
        EXPECT_EQ(receiver.id(), "r");
        EXPECT_EQ(receiver.createdAt, base);
        EXPECT_TRUE(receiver.isPermanent);
        EXPECT_GT(receiver.updatedAt, base);
        EXPECT_EQ(other.rawEmbeddings.size(), otherBefore.rawEmbeddings.size());
    }
}

TEST(SpeakerRecordTest, MergeWithEqualTimesKeepsRelativeOrder) {
    const auto when = SpeakerTestClock::now();
    Speaker receiver("r", std::nullopt, speakerAxis(0), 0);
    receiver.rawEmbeddings = speakerHistory(40, when - std::chrono::hours(1));
    Speaker other("o", std::nullopt, speakerAxis(1), 0);
    for (int i = 0; i < 20; ++i)
        other.rawEmbeddings.emplace_back(UUID::random(), speakerAxis(200), when);
    const auto sameTime = other.rawEmbeddings;
    receiver.mergeWith(other);
    // Oldest first: the 30 newest of the receiver's, then the 20 of equal time in their own order.
    ASSERT_EQ(receiver.rawEmbeddings.size(), 50u);
    for (std::size_t i = 0; i < sameTime.size(); ++i)
        EXPECT_EQ(receiver.rawEmbeddings[30 + i].segmentId(), sameTime[i].segmentId());
}

TEST(SpeakerRecordTest, CountersSaturateInsteadOfOverflowing) {
    Speaker receiver("r", std::nullopt, speakerAxis(0), 0);
    receiver.updateCount = std::numeric_limits<std::int64_t>::max();
    Speaker other("o", std::nullopt, speakerAxis(0), 0);
    other.updateCount = 5;
    receiver.mergeWith(other);
    EXPECT_EQ(receiver.updateCount, std::numeric_limits<std::int64_t>::max());
    receiver.updateMainEmbedding(1.0f, speakerAxis(1), UUID::random(), 0.9f);
    EXPECT_EQ(receiver.updateCount, std::numeric_limits<std::int64_t>::max());
}

TEST(SpeakerRecordTest, SendableIdReadsNumbersOrFallsBackToAStableHash) {
    struct IdRow {
        const char *id;
        std::int64_t expected;
    };
    const IdRow rows[] = {
        {"7", 7},
        {"+7", 7},
        {"-3", -3},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        // No number: |FNV-1a 64| of the bytes.
        {"", 3750763034362895579},
        {"a7", 620389573473944001},
        {" 7", 560013190957542744},
        {"9223372036854775808", 590260884831411150},
        {"+", SendableSpeaker::fallbackId("+")},
        {"7 ", SendableSpeaker::fallbackId("7 ")},
    };
    for (const auto &row : rows) {
        const Speaker speaker(std::string(row.id), std::nullopt, {1, 0}, 0);
        EXPECT_EQ(speaker.toSendable().id(), row.expected) << '"' << row.id << '"';
    }
    EXPECT_FALSE(DuzezorEduzu::StringUtils::parseSignedDecimal("+").has_value());
    EXPECT_FALSE(DuzezorEduzu::StringUtils::parseSignedDecimal("-9223372036854775809").has_value());
    EXPECT_EQ(SendableSpeaker::idFromHash(0x8000000000000000ull), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(SendableSpeaker::idFromHash(0xFFFFFFFFFFFFFFFFull), 1);
}

TEST(SpeakerRecordTest, SendableCopiesTheRecordAndLabelsUnnamedSpeakers) {
    const auto when = SpeakerTestClock::now();
    Speaker speaker("12", "", {3, 4}, 1.5f, when, when + std::chrono::seconds(1));
    const SendableSpeaker sendable(speaker);
    EXPECT_EQ(sendable.id(), 12);
    EXPECT_EQ(sendable.label(), "Speaker #12");
    EXPECT_EQ(sendable.mainEmbedding(), speaker.currentEmbedding);
    EXPECT_EQ(sendable.duration(), 1.5f);
    EXPECT_EQ(sendable.createdAt(), when);
    EXPECT_EQ(sendable.updatedAt(), when + std::chrono::seconds(1));
    EXPECT_EQ(SendableSpeaker(12, "Ada", 0, {}, when, when).label(), "Ada");
}

TEST(SpeakerRecordTest, EqualityAndHashFollowTheIdentity) {
    const Speaker a("1", "Ada", {1, 0}, 1);
    const Speaker b("1", "Bob", {0, 1}, 2);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
    EXPECT_FALSE(a == Speaker("2", "Ada", {1, 0}, 1));

    const auto when = SpeakerTestClock::now();
    const SendableSpeaker ada(1, "Ada", 1, {}, when, when);
    const SendableSpeaker bob(1, "Bob", 1, {}, when, when);
    EXPECT_EQ(ada, SendableSpeaker(1, "Ada", 9, {1}, when, when));
    EXPECT_FALSE(ada == bob);
    EXPECT_EQ(std::hash<SendableSpeaker>{}(ada), std::hash<SendableSpeaker>{}(bob));
}

} // namespace
