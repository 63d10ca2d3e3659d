#pragma once
#include <nlohmann/json_fwd.hpp>

namespace DuzezorEduzu {

// The model configuration of tts.json.
struct Supertonic3Config {
    struct AEConfig {
        int sampleRate = 0;    // "sample_rate"
        int baseChunkSize = 0; // "base_chunk_size"
        bool operator==(const AEConfig &) const = default;
    };
    struct TTLConfig {
        int chunkCompressFactor = 0; // "chunk_compress_factor"
        int latentDim = 0;           // "latent_dim"
        bool operator==(const TTLConfig &) const = default;
    };

    AEConfig ae;
    TTLConfig ttl;

    static Supertonic3Config defaults();
    // All six keys are required; other keys are ignored. Throws nlohmann's errors.
    static Supertonic3Config fromJson(const nlohmann::json &json);
    nlohmann::json toJson() const;

    bool operator==(const Supertonic3Config &) const = default;
};

} // namespace DuzezorEduzu
