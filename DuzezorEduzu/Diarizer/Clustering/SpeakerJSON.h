#pragma once
#include "DuzezorEduzu/Diarizer/Clustering/RawEmbedding.h"
#include "DuzezorEduzu/Diarizer/Clustering/Speaker.h"

#include <nlohmann/json.hpp>

// The saved form of speaker records. Dates are seconds since 2001-01-01 00:00:00 UTC, so databases
// saved by other builds of the library read here. Every key is required and values are stored
// exactly as read (no normalising, no cap); a missing key or a wrong type throws nlohmann's error.
// Writing a non-finite number, or a date the reader refuses (9e9 s or more from 1970, about the years
// 1685 to 2255), throws std::invalid_argument naming the key.
namespace DuzezorEduzu::SpeakerJSON {

// Keys in the record's own order.
nlohmann::ordered_json encode(const RawEmbedding &raw);
nlohmann::ordered_json encode(const Speaker &speaker);

RawEmbedding decodeRawEmbedding(const nlohmann::json &object);
Speaker decodeSpeaker(const nlohmann::json &object);

} // namespace DuzezorEduzu::SpeakerJSON
