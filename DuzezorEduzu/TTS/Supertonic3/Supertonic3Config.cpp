#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h"

#include "DuzezorEduzu/Shared/Text/JsonFields.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

using nlohmann::json;

Supertonic3Config Supertonic3Config::defaults() {
    return {{Supertonic3Constants::sampleRate, Supertonic3Constants::baseChunkSize},
            {Supertonic3Constants::chunkCompressFactor, Supertonic3Constants::latentDim}};
}

Supertonic3Config Supertonic3Config::fromJson(const json &value) {
    JsonFields::requireObject(value, "tts.json");
    const json &ae = JsonFields::required(value, "ae");
    JsonFields::requireObject(ae, "ae");
    const json &ttl = JsonFields::required(value, "ttl");
    JsonFields::requireObject(ttl, "ttl");
    Supertonic3Config config;
    config.ae.sampleRate = JsonFields::readInt(JsonFields::required(ae, "sample_rate"), "sample_rate");
    config.ae.baseChunkSize =
        JsonFields::readInt(JsonFields::required(ae, "base_chunk_size"), "base_chunk_size");
    config.ttl.chunkCompressFactor =
        JsonFields::readInt(JsonFields::required(ttl, "chunk_compress_factor"), "chunk_compress_factor");
    config.ttl.latentDim = JsonFields::readInt(JsonFields::required(ttl, "latent_dim"), "latent_dim");
    return config;
}

json Supertonic3Config::toJson() const {
    return json{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
}

} // namespace DuzezorEduzu
