#include "DuzezorEduzu/Diarizer/Clustering/SpeakerJSON.h"

#include "DuzezorEduzu/Shared/Text/JsonFields.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu::SpeakerJSON {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using SpeakerClock = std::chrono::system_clock;

// 2001-01-01 00:00:00 UTC on the Unix clock.
constexpr std::chrono::seconds speakerDateEpochOffset{978307200};

// The clock counts nanoseconds in 64 bits (about 292 years each way from 1970); dates are kept a little
// inside that.
bool speakerDateReadable(double unixSeconds) {
    return std::fabs(unixSeconds) < 9.0e9;
}

[[noreturn]] void refuseSpeakerDate(const char *key, std::string valueText) {
    throw std::invalid_argument(std::string("Speaker record: ") + key + " is " + valueText +
                                "; it must be less than 9e9 s from 1970-01-01, as the reader takes it");
}

double encodeSpeakerDate(SpeakerClock::time_point time, const char *key) {
    // Refused here what the reader refuses, so that a saved database always loads again.
    const std::int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    constexpr std::int64_t farthest = 9'000'000'000'000'000'000;
    if (nanoseconds <= -farthest || nanoseconds >= farthest)
        refuseSpeakerDate(key, platform::sys::numberText(nanoseconds) + " ns after 1970-01-01");
    // In long double (a 64-bit significand, exact for these whole numbers): a date before 1970 would
    // pass the 64-bit range when moved to the 2001 epoch.
    const long double since =
        static_cast<long double>(nanoseconds) -
        static_cast<long double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(speakerDateEpochOffset).count());
    const double seconds = JsonFields::writeDouble(static_cast<double>(since) / 1e9, key).get<double>();
    const double unixSeconds = seconds + static_cast<double>(speakerDateEpochOffset.count());
    if (!speakerDateReadable(unixSeconds))
        refuseSpeakerDate(key, platform::sys::numberText(unixSeconds) + " s after 1970-01-01");
    return seconds;
}

SpeakerClock::time_point decodeSpeakerDate(const json &value, const char *key) {
    const double seconds = JsonFields::readDouble(value, key);
    const double unixSeconds = seconds + static_cast<double>(speakerDateEpochOffset.count());
    if (!speakerDateReadable(unixSeconds))
        throw json::type_error::create(302, std::string("date out of range for key \"") + key + "\"", &value);
    const auto nanoseconds = static_cast<std::int64_t>(std::llround(unixSeconds * 1e9));
    return SpeakerClock::time_point(
        std::chrono::duration_cast<SpeakerClock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

ordered_json encodeFloats(const std::vector<float> &values, const char *key) {
    ordered_json array = ordered_json::array();
    for (float value : values)
        array.push_back(JsonFields::writeFloat(value, key).get<double>());
    return array;
}

std::vector<float> decodeFloats(const json &value, const char *key) {
    JsonFields::requireArray(value, key);
    std::vector<float> values;
    values.reserve(value.size());
    for (const auto &element : value)
        values.push_back(JsonFields::readFloat(element, key));
    return values;
}

bool decodeBool(const json &value, const char *key) {
    if (!value.is_boolean())
        throw json::type_error::create(
            302, std::string("type must be boolean for key \"") + key + "\", but is " + value.type_name(),
            &value);
    return value.get<bool>();
}

} // namespace

ordered_json encode(const RawEmbedding &raw) {
    ordered_json object = ordered_json::object();
    object["segmentId"] = raw.segmentId().uuidString();
    object["embedding"] = encodeFloats(raw.embedding(), "embedding");
    object["timestamp"] = encodeSpeakerDate(raw.timestamp(), "timestamp");
    return object;
}

ordered_json encode(const Speaker &speaker) {
    ordered_json object = ordered_json::object();
    object["id"] = speaker.id();
    object["name"] = speaker.name;
    object["currentEmbedding"] = encodeFloats(speaker.currentEmbedding, "currentEmbedding");
    object["duration"] = JsonFields::writeFloat(speaker.duration, "duration").get<double>();
    object["createdAt"] = encodeSpeakerDate(speaker.createdAt, "createdAt");
    object["updatedAt"] = encodeSpeakerDate(speaker.updatedAt, "updatedAt");
    object["updateCount"] = speaker.updateCount;
    ordered_json history = ordered_json::array();
    for (const auto &raw : speaker.rawEmbeddings)
        history.push_back(encode(raw));
    object["rawEmbeddings"] = std::move(history);
    object["isPermanent"] = speaker.isPermanent;
    return object;
}

RawEmbedding decodeRawEmbedding(const json &object) {
    JsonFields::requireObject(object, "RawEmbedding");
    const std::string text = JsonFields::readString(JsonFields::required(object, "segmentId"), "segmentId");
    const auto segmentId = UUID::parse(text);
    if (!segmentId)
        throw json::type_error::create(302, "invalid UUID string for key \"segmentId\": " + text, &object);
    auto embedding = decodeFloats(JsonFields::required(object, "embedding"), "embedding");
    const auto timestamp = decodeSpeakerDate(JsonFields::required(object, "timestamp"), "timestamp");
    return RawEmbedding::stored(*segmentId, std::move(embedding), timestamp);
}

Speaker decodeSpeaker(const json &object) {
    JsonFields::requireObject(object, "Speaker");
    std::string id = JsonFields::readString(JsonFields::required(object, "id"), "id");
    std::string name = JsonFields::readString(JsonFields::required(object, "name"), "name");
    auto embedding = decodeFloats(JsonFields::required(object, "currentEmbedding"), "currentEmbedding");
    const float duration = JsonFields::readFloat(JsonFields::required(object, "duration"), "duration");
    const auto createdAt = decodeSpeakerDate(JsonFields::required(object, "createdAt"), "createdAt");
    const auto updatedAt = decodeSpeakerDate(JsonFields::required(object, "updatedAt"), "updatedAt");
    const auto updateCount =
        JsonFields::readInteger(JsonFields::required(object, "updateCount"), "updateCount");
    const json &history = JsonFields::required(object, "rawEmbeddings");
    JsonFields::requireArray(history, "rawEmbeddings");
    std::vector<RawEmbedding> rawEmbeddings;
    rawEmbeddings.reserve(history.size());
    for (const auto &entry : history)
        rawEmbeddings.push_back(decodeRawEmbedding(entry));
    const bool isPermanent = decodeBool(JsonFields::required(object, "isPermanent"), "isPermanent");

    Speaker speaker(std::move(id), std::move(name), {}, duration, createdAt, updatedAt, isPermanent);
    speaker.currentEmbedding = std::move(embedding);
    speaker.updateCount = updateCount;
    speaker.rawEmbeddings = std::move(rawEmbeddings);
    return speaker;
}

} // namespace DuzezorEduzu::SpeakerJSON
