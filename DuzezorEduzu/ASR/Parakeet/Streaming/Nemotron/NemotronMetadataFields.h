#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Members of a Nemotron metadata.json. A member that is missing or of the wrong type takes the
// fallback; an array or object with one wrong element is wrong as a whole.
namespace DuzezorEduzu::nemotron_metadata {

// A JSON number whose value is an exact integer that a signed 64-bit integer holds: 112 and 112.0, not
// 112.5, "112" or true.
std::optional<std::int64_t> exactInteger(const nlohmann::json &value);

std::int64_t integerField(const nlohmann::json &object, const char *key, std::int64_t fallback);

std::vector<std::int64_t> integerArrayField(const nlohmann::json &object, const char *key,
                                            std::vector<std::int64_t> fallback);

std::map<std::string, std::int64_t> integerMapField(const nlohmann::json &object, const char *key,
                                                    std::map<std::string, std::int64_t> fallback);

// A member the models take as a 32-bit integer (the blank id, the default prompt): a wider value is
// ASRError::processingFailed naming the key, never wrapped.
std::int32_t requireInt32(std::int64_t value, const std::string &key);

// The members both Nemotron recognisers size their buffers and chunks by.
struct Geometry {
    std::int64_t melFeatures;
    std::int64_t chunkMelFrames;
    std::int64_t preEncodeCache;
    std::int64_t totalMelFrames;
    std::int64_t blankIdx;
    std::int64_t decoderHidden;
    std::int64_t decoderLayers;
    const std::vector<std::int64_t> &cacheChannelShape;
    const std::vector<std::int64_t> &cacheTimeShape;
};

// What makes the geometry unusable, naming the member; none when a stream can run on it.
std::optional<std::string> unusableGeometry(const Geometry &geometry);

} // namespace DuzezorEduzu::nemotron_metadata
