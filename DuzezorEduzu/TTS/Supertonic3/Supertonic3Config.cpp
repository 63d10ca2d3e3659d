#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Config.h"

#include "DuzezorEduzu/Shared/Text/JsonFields.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/sys/NumberCheck.h"

#include <nlohmann/json.hpp>

#include <limits>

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
    // The sizes divide durations and size the latent: a file whose numbers cannot do that does not
    // decode, and the store keeps its defaults.
    const platform::sys::NumberCheck check(
        "tts.json", [](const std::string &message) { throw Supertonic3Error::configLoadFailed(message); });
    check.positive(config.ae.sampleRate, "sample_rate");
    check.positive(config.ae.baseChunkSize, "base_chunk_size");
    check.positive(config.ttl.chunkCompressFactor, "chunk_compress_factor");
    check.positive(config.ttl.latentDim, "latent_dim");
    constexpr auto intLimit = static_cast<std::size_t>(std::numeric_limits<int>::max());
    check.product({config.ae.baseChunkSize, config.ttl.chunkCompressFactor},
                  "base_chunk_size x chunk_compress_factor", intLimit);
    check.product({config.ttl.chunkCompressFactor, config.ttl.latentDim},
                  "chunk_compress_factor x latent_dim", intLimit);
    return config;
}

json Supertonic3Config::toJson() const {
    return json{{"ae", {{"sample_rate", ae.sampleRate}, {"base_chunk_size", ae.baseChunkSize}}},
                {"ttl", {{"chunk_compress_factor", ttl.chunkCompressFactor}, {"latent_dim", ttl.latentDim}}}};
}

} // namespace DuzezorEduzu
