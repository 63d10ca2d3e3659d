#include "DuzezorEduzu/Diarizer/Clustering/SpeakerJSON.h"
#include "SpeakerTestEmbeddings.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using DuzezorEduzu::RawEmbedding;
using DuzezorEduzu::Speaker;
using DuzezorEduzu::UUID;
using nlohmann::json;
using namespace speaker_test_embeddings;
namespace SpeakerJSON = DuzezorEduzu::SpeakerJSON;

// 2001-01-01 00:00:00 UTC.
const SpeakerTestClock::time_point speakerJsonEpoch =
    SpeakerTestClock::time_point(std::chrono::seconds(978307200));

Speaker speakerJsonRoundTrip(const Speaker &speaker) {
    return SpeakerJSON::decodeSpeaker(json::parse(SpeakerJSON::encode(speaker).dump()));
}

TEST(SpeakerJSONTest, RoundTripKeepsEveryFieldAndTheKeyOrder) {
    // Floats of every kind must read back bit for bit: tiny, huge, subnormal, negative zero, random.
    std::mt19937 generator(46);
    std::vector<float> values = {0.1f,
                                 -0.0f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::lowest(),
                                 1.17549435e-38f,
                                 16777217.0f,
                                 3.4e-7f};
    while (values.size() < 2000) {
        const auto bits = static_cast<std::uint32_t>(generator());
        const float value = std::bit_cast<float>(bits);
        if (std::isfinite(value))
            values.push_back(value);
    }
    const auto created = SpeakerTestClock::now() - std::chrono::hours(30);
    Speaker speaker("speaker-7", "Ada Lovelace", {1, 2}, 12.25f, created, created + std::chrono::minutes(5),
                    true);
    speaker.currentEmbedding = values;
    speaker.updateCount = 9007199254740993;
    speaker.rawEmbeddings = speakerHistory(3, created, 4);
    speaker.rawEmbeddings.push_back(RawEmbedding::stored(UUID::random(), {3, 4}, created));

    const auto encoded = SpeakerJSON::encode(speaker);
    std::vector<std::string> keys;
    for (const auto &item : encoded.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration", "createdAt",
                                              "updatedAt", "updateCount", "rawEmbeddings", "isPermanent"}));
    std::vector<std::string> rawKeys;
    for (const auto &item : encoded["rawEmbeddings"][0].items())
        rawKeys.push_back(item.key());
    EXPECT_EQ(rawKeys, (std::vector<std::string>{"segmentId", "embedding", "timestamp"}));
    EXPECT_EQ(encoded["rawEmbeddings"][0]["segmentId"], speaker.rawEmbeddings[0].segmentId().uuidString());

    const Speaker read = speakerJsonRoundTrip(speaker);
    EXPECT_EQ(read.id(), "speaker-7");
    EXPECT_EQ(read.name, "Ada Lovelace");
    ASSERT_EQ(read.currentEmbedding.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(read.currentEmbedding[i]),
                  std::bit_cast<std::uint32_t>(values[i]))
            << values[i];
    EXPECT_EQ(read.duration, 12.25f);
    EXPECT_LE(std::chrono::abs(read.createdAt - speaker.createdAt), std::chrono::microseconds(1));
    EXPECT_LE(std::chrono::abs(read.updatedAt - speaker.updatedAt), std::chrono::microseconds(1));
    EXPECT_EQ(read.updateCount, 9007199254740993);
    EXPECT_TRUE(read.isPermanent);
    ASSERT_EQ(read.rawEmbeddings.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(read.rawEmbeddings[i].segmentId(), speaker.rawEmbeddings[i].segmentId());
        EXPECT_EQ(read.rawEmbeddings[i].embedding(), speaker.rawEmbeddings[i].embedding());
        EXPECT_LE(std::chrono::abs(read.rawEmbeddings[i].timestamp() - speaker.rawEmbeddings[i].timestamp()),
                  std::chrono::microseconds(1));
    }
}

// A record as another build of the library saves it: dates in seconds since 2001, lower-case
// segment ids, values that are not normalised, and a key this reader does not know.
const char *const speakerJsonFixtureHead = R"({
  "id": "3", "name": "Grace", "currentEmbedding": [3, 4], "duration": 7.5,
  "createdAt": 0, "updatedAt": 86400.5, "updateCount": 7, "isPermanent": false, "colour": "blue",
  "rawEmbeddings": [)";
const char *const speakerJsonFixtureEntry =
    R"({"segmentId": "e621e1f8-c36c-495a-93fc-0c247a3e6e5f", "embedding": [0, 2], "timestamp": -1.25})";

json speakerJsonFixture(int entries) {
    std::string text = speakerJsonFixtureHead;
    for (int i = 0; i < entries; ++i)
        text += std::string(i ? "," : "") + speakerJsonFixtureEntry;
    return json::parse(text + "]}");
}

TEST(SpeakerJSONTest, ReadsSavedRecordsExactlyAsWritten) {
    const Speaker speaker = SpeakerJSON::decodeSpeaker(speakerJsonFixture(80));
    EXPECT_EQ(speaker.id(), "3");
    EXPECT_EQ(speaker.name, "Grace");
    EXPECT_EQ(speaker.currentEmbedding, (std::vector<float>{3, 4}));
    EXPECT_EQ(speaker.duration, 7.5f);
    EXPECT_EQ(speaker.createdAt, speakerJsonEpoch);
    EXPECT_EQ(speaker.updatedAt, speakerJsonEpoch + std::chrono::hours(24) + std::chrono::milliseconds(500));
    EXPECT_EQ(speaker.updateCount, 7);
    EXPECT_FALSE(speaker.isPermanent);
    ASSERT_EQ(speaker.rawEmbeddings.size(), 80u);
    const auto &raw = speaker.rawEmbeddings.front();
    EXPECT_EQ(raw.segmentId().uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(raw.embedding(), (std::vector<float>{0, 2}));
    EXPECT_EQ(raw.timestamp(), speakerJsonEpoch - std::chrono::milliseconds(1250));
}

TEST(SpeakerJSONTest, MissingKeysAndWrongTypesFailTheWholeRead) {
    struct BrokenRecord {
        const char *what;
        std::function<void(json &)> breakIt;
    };
    const BrokenRecord rows[] = {
        {"no isPermanent", [](json &o) { o.erase("isPermanent"); }},
        {"no id", [](json &o) { o.erase("id"); }},
        {"no rawEmbeddings", [](json &o) { o.erase("rawEmbeddings"); }},
        {"no updatedAt", [](json &o) { o.erase("updatedAt"); }},
        {"entry without timestamp", [](json &o) { o["rawEmbeddings"][1].erase("timestamp"); }},
        {"id as a number", [](json &o) { o["id"] = 3; }},
        {"isPermanent as text", [](json &o) { o["isPermanent"] = "false"; }},
        {"updateCount with a fraction", [](json &o) { o["updateCount"] = 7.5; }},
        {"updateCount as text", [](json &o) { o["updateCount"] = "7"; }},
        {"embedding value as text", [](json &o) { o["currentEmbedding"][0] = "3"; }},
        {"embedding value beyond float", [](json &o) { o["currentEmbedding"][0] = 1e39; }},
        {"null duration", [](json &o) { o["duration"] = nullptr; }},
        {"segment id not a UUID", [](json &o) { o["rawEmbeddings"][0]["segmentId"] = "e621e1f8"; }},
        {"date beyond the clock", [](json &o) { o["createdAt"] = 1e300; }},
        {"history not an array", [](json &o) { o["rawEmbeddings"] = json::object(); }},
    };
    for (const auto &row : rows) {
        json object = speakerJsonFixture(2);
        row.breakIt(object);
        EXPECT_THROW(SpeakerJSON::decodeSpeaker(object), json::exception) << row.what;
    }
    EXPECT_THROW(SpeakerJSON::decodeSpeaker(json::array()), json::exception);
}

TEST(SpeakerJSONTest, NonFiniteValuesAreRefusedWhenWriting) {
    Speaker speaker("1", std::nullopt, {1, 0}, 1);
    speaker.currentEmbedding[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_THROW(SpeakerJSON::encode(speaker), std::invalid_argument);
    speaker.currentEmbedding[1] = 0;
    speaker.duration = std::numeric_limits<float>::infinity();
    EXPECT_THROW(SpeakerJSON::encode(speaker), std::invalid_argument);
}

// The writer took dates its reader refuses (the clock's ends, the year 2270; the lowest overflowed), so a
// saved database failed to load. What is written reads back; what would not is refused by key.
TEST(SpeakerJSONTest, DatesTheReaderRefusesAreRefusedWhenWriting) {
    using Clock = SpeakerTestClock;
    // 2255-03-14, the first instant the reader refuses, as the writer found it (the year 2270 passes the
    // clock's own range).
    const auto firstRefused = Clock::time_point(std::chrono::seconds(9'000'000'000));
    const auto nearLimit = Clock::time_point(std::chrono::seconds(8'999'999'000));
    const struct {
        const char *name;
        Clock::time_point date;
        bool written;
    } dates[] = {
        {"the clock's last instant", Clock::time_point::max(), false},
        {"the clock's first instant", Clock::time_point::min(), false},
        {"9e9 s after 1970", firstRefused, false},
        {"before 1686", Clock::time_point(-std::chrono::seconds(9'000'000'000)), false},
        {"just inside the reader's range", nearLimit, true},
        {"just inside, before 1970", Clock::time_point(-std::chrono::seconds(8'999'999'000)), true},
    };
    for (const auto &d : dates) {
        SCOPED_TRACE(d.name);
        for (const char *key : {"createdAt", "updatedAt", "timestamp"}) {
            SCOPED_TRACE(key);
            const auto now = Clock::now();
            Speaker speaker("1", std::nullopt, {1, 0}, 1, now, now, false);
            if (std::string(key) == "createdAt")
                speaker.createdAt = d.date;
            else if (std::string(key) == "updatedAt")
                speaker.updatedAt = d.date;
            else
                speaker.rawEmbeddings.push_back(RawEmbedding::stored(UUID::random(), {1, 0}, d.date));
            if (!d.written) {
                try {
                    SpeakerJSON::encode(speaker);
                    ADD_FAILURE() << "written";
                } catch (const std::invalid_argument &e) {
                    EXPECT_NE(std::string(e.what()).find(std::string(key) + " is "), std::string::npos)
                        << e.what();
                }
                continue;
            }
            const Speaker read = speakerJsonRoundTrip(speaker);
            const auto back = std::string(key) == "createdAt"   ? read.createdAt
                              : std::string(key) == "updatedAt" ? read.updatedAt
                                                                : read.rawEmbeddings.at(0).timestamp();
            EXPECT_LE(std::chrono::abs(back - d.date), std::chrono::microseconds(1));
        }
    }
}

} // namespace
