#include "DuzezorEduzu/Diarizer/Offline/Core/EmbeddingExport.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace DuzezorEduzu {

namespace {

// Checked numbers: JsonFields refuses non-finite values and writes floats in their shortest form.
double exportFloatValue(float value, const char *key) {
    return JsonFields::writeFloat(value, key).get<double>();
}

double exportDoubleValue(double value, const char *key) {
    return JsonFields::writeDouble(value, key).get<double>();
}

// Members in record order (ordered_json keeps insertion order).
nlohmann::ordered_json exportPayloadJson(const ExportPayload &payload) {
    nlohmann::ordered_json embedding = nlohmann::ordered_json::array();
    for (const float value : payload.embedding256)
        embedding.push_back(exportFloatValue(value, "embedding256"));
    nlohmann::ordered_json rho = nlohmann::ordered_json::array();
    for (const double value : payload.rho128)
        rho.push_back(exportDoubleValue(value, "rho128"));
    nlohmann::ordered_json object;
    object["chunkIndex"] = payload.chunkIndex;
    object["speakerIndex"] = payload.speakerIndex;
    object["startFrame"] = payload.startFrame;
    object["endFrame"] = payload.endFrame;
    object["startTime"] = exportDoubleValue(payload.startTime, "startTime");
    object["endTime"] = exportDoubleValue(payload.endTime, "endTime");
    object["embedding256"] = std::move(embedding);
    object["rho128"] = std::move(rho);
    object["cluster"] = payload.cluster;
    return object;
}

std::string exportDocument(const std::vector<TimedEmbedding> &embeddings,
                           const std::vector<int> &assignments) {
    std::string document = "[";
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const TimedEmbedding &timed = embeddings[i];
        ExportPayload payload{
            timed.chunkIndex,   timed.speakerIndex, timed.startFrame,
            timed.endFrame,     timed.startTime,    timed.endTime,
            timed.embedding256, timed.rho128,       i < assignments.size() ? assignments[i] : -1};
        if (i > 0)
            document += ',';
        document += exportPayloadJson(payload).dump();
    }
    document += ']';
    return document;
}

} // namespace

void exportEmbeddings(const std::vector<TimedEmbedding> &embeddings, const std::vector<int> &assignments,
                      const std::string &path, const AppLogger &logger) {
    const std::string document = exportDocument(embeddings, assignments);
    writeFileReplacing(std::filesystem::absolute(path), document);
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

} // namespace DuzezorEduzu
