#include "DuzezorEduzu/Diarizer/Core/ChunkEmbedding.h"

#include "DuzezorEduzu/Shared/Text/JsonFields.h"

namespace DuzezorEduzu {

nlohmann::ordered_json ChunkEmbedding::toJSON() const {
    using JsonFields::writeDouble;
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["speakerId"] = speakerId;
    object["chunkIndex"] = chunkIndex;
    object["speakerIndex"] = speakerIndex;
    object["startTimeSeconds"] = writeDouble(startTimeSeconds, "startTimeSeconds");
    object["endTimeSeconds"] = writeDouble(endTimeSeconds, "endTimeSeconds");
    auto &embedding = object["embedding256"] = nlohmann::ordered_json::array();
    for (float value : embedding256)
        embedding.push_back(JsonFields::writeFloat(value, "embedding256").get<double>());
    auto &rho = object["rho128"] = nlohmann::ordered_json::array();
    for (double value : rho128)
        rho.push_back(writeDouble(value, "rho128").get<double>());
    return object;
}

ChunkEmbedding ChunkEmbedding::fromJSON(const nlohmann::json &object) {
    using JsonFields::required;
    JsonFields::requireObject(object, "ChunkEmbedding");
    ChunkEmbedding chunk;
    chunk.speakerId = JsonFields::readString(required(object, "speakerId"), "speakerId");
    chunk.chunkIndex = JsonFields::readInt(required(object, "chunkIndex"), "chunkIndex");
    chunk.speakerIndex = JsonFields::readInt(required(object, "speakerIndex"), "speakerIndex");
    chunk.startTimeSeconds = JsonFields::readDouble(required(object, "startTimeSeconds"), "startTimeSeconds");
    chunk.endTimeSeconds = JsonFields::readDouble(required(object, "endTimeSeconds"), "endTimeSeconds");
    const auto &embedding = required(object, "embedding256");
    JsonFields::requireArray(embedding, "embedding256");
    for (const auto &value : embedding)
        chunk.embedding256.push_back(JsonFields::readFloat(value, "embedding256"));
    const auto &rho = required(object, "rho128");
    JsonFields::requireArray(rho, "rho128");
    for (const auto &value : rho)
        chunk.rho128.push_back(JsonFields::readDouble(value, "rho128"));
    return chunk;
}

} // namespace DuzezorEduzu
