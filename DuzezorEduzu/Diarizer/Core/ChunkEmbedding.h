#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// One embedding of one local speaker of one analysis chunk, as the offline diarizer exposes it.
struct ChunkEmbedding {
    std::string speakerId;
    int chunkIndex = 0;
    int speakerIndex = 0;
    double startTimeSeconds = 0;
    double endTimeSeconds = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;

    // The seven fields in order; throws std::invalid_argument for NaN or infinity.
    nlohmann::ordered_json toJSON() const;
    // Requires all seven keys; nlohmann's errors for a missing key or a value of the wrong kind.
    static ChunkEmbedding fromJSON(const nlohmann::json &object);

    friend bool operator==(const ChunkEmbedding &, const ChunkEmbedding &) = default;
};

} // namespace DuzezorEduzu
