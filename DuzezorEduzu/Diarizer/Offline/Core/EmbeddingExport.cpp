#include "DuzezorEduzu/Diarizer/Offline/Core/EmbeddingExport.h"

#include "DuzezorEduzu/Shared/Download/TemporaryName.h"
#include "DuzezorEduzu/Shared/Text/JsonFields.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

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

void writeExportFileReplacing(const std::filesystem::path &target, const std::string &document) {
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    const std::filesystem::path temporary =
        folder / ("." + target.filename().string() + "." + temporaryName("tmp"));
    std::FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file)
        throw std::filesystem::filesystem_error("Cannot create export file", target,
                                                std::error_code(errno, std::generic_category()));
    const bool written = std::fwrite(document.data(), 1, document.size(), file) == document.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::filesystem::filesystem_error(
            "Cannot write export file", target,
            std::error_code(written ? errno : writeErrno, std::generic_category()));
    }
    std::error_code renameError;
    std::filesystem::rename(temporary, target, renameError);
    if (renameError) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::filesystem::filesystem_error("Cannot replace export file", target, renameError);
    }
}

} // namespace

void exportEmbeddings(const std::vector<TimedEmbedding> &embeddings, const std::vector<int> &assignments,
                      const std::string &path, const AppLogger &logger) {
    const std::string document = exportDocument(embeddings, assignments);
    writeExportFileReplacing(std::filesystem::absolute(path), document);
    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

} // namespace DuzezorEduzu
