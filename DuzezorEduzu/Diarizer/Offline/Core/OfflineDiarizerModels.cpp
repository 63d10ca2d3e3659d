#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerModels.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "platform/crypto/Base64.h"
#include "platform/sys/RegularFile.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLComputeUnits;

const char *const offlineModelsVariant = "offline";

std::shared_ptr<platform::coreml::MLModel> takeOfflineModel(const ModelHub::LoadedModels &models,
                                                            const std::string &fileName) {
    const auto found = models.find(fileName);
    return found == models.end() ? nullptr : found->second;
}

std::string readWholeOfflineFile(const std::filesystem::path &path) {
    platform::sys::requireRegularFile(path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::filesystem::filesystem_error("Cannot open file", path,
                                                std::make_error_code(std::errc::io_error));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw std::filesystem::filesystem_error("Cannot read file", path,
                                                std::make_error_code(std::errc::io_error));
    return content;
}

float littleEndianFloatAt(const std::vector<std::uint8_t> &bytes, std::size_t offset) {
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[offset]) |
                               (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
                               (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
                               (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

const AppLogger &OfflineDiarizerModels::logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

std::filesystem::path OfflineDiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

std::string OfflineDiarizerModels::computeUnitsLabel(MLComputeUnits units) {
    switch (units) {
    case MLComputeUnits::cpuOnly:
        return ".cpuOnly";
    case MLComputeUnits::cpuAndGPU:
        return ".cpuAndGPU";
    case MLComputeUnits::all:
        return ".all";
    case MLComputeUnits::cpuAndNeuralEngine:
        return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

OfflineDiarizerModels
OfflineDiarizerModels::load(const std::optional<std::filesystem::path> &from,
                            const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                            DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const std::filesystem::path folder = from ? callerFolder(*from) : defaultModelsDirectory();
    logger().info("Loading offline diarization models from " + folder.string());
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits computeUnits = configuration ? configuration->computeUnits : MLComputeUnits::all;

    const ModelHub::LoadedModels main = ModelHub::loadModels(
        Repo::diarizer, {"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"}, folder,
        computeUnits, std::string(offlineModelsVariant), DownloadConfig::defaultConfig(), progressHandler,
        options);
    OfflineDiarizerModels models;
    models.segmentationModel = takeOfflineModel(main, "Segmentation.mlmodelc");
    if (!models.segmentationModel)
        throw OfflineDiarizationError::modelNotLoaded("Segmentation");
    models.embeddingModel = takeOfflineModel(main, "Embedding.mlmodelc");
    if (!models.embeddingModel)
        throw OfflineDiarizationError::modelNotLoaded("Embedding");
    models.pldaRhoModel = takeOfflineModel(main, "PldaRho.mlmodelc");
    if (!models.pldaRhoModel)
        throw OfflineDiarizationError::modelNotLoaded("PldaRho");

    const ModelHub::LoadedModels fbank = ModelHub::loadModels(
        Repo::diarizer, {"FBank.mlmodelc"}, folder, MLComputeUnits::cpuOnly,
        std::string(offlineModelsVariant), DownloadConfig::defaultConfig(), progressHandler, options);
    models.fbankModel = takeOfflineModel(fbank, "FBank.mlmodelc");
    if (!models.fbankModel)
        throw OfflineDiarizationError::modelNotLoaded("FBank");

    // The hub's copy of the PLDA parameters that cannot be read is fetched once more; a file the caller
    // put at the folder's root is theirs and wins, as it is.
    std::error_code error;
    if (std::filesystem::exists(folder / "plda-parameters.json", error)) {
        models.pldaPsi = loadPLDAPsi(folder);
    } else {
        const CachedCopy plda{
            "PLDA parameters",
            {folder / std::string(folderName(Repo::diarizer)) / "plda-parameters.json"},
            [&] {
                ModelHub::download(Repo::diarizer, folder, std::string(offlineModelsVariant), {},
                                   DownloadConfig::defaultConfig(), progressHandler, std::nullopt, options);
            },
            &logger(),
            options.stop};
        models.pldaPsi = plda.use<std::vector<double>>([&] { return loadPLDAPsi(folder); });
    }
    models.compilationDuration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f", models.compilationDuration);
    logger().info(std::string("Offline diarization models ready (compile: ") + seconds +
                  "s, computeUnits: segmentation/embedding/plda=" + computeUnitsLabel(computeUnits) +
                  ", fbank=.cpuOnly)");
    return models;
}

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const std::filesystem::path &folder) {
    static const char *const candidates[] = {
        "plda-parameters.json",
        "speaker-diarization/plda-parameters.json",
        "speaker-diarization-coreml/plda-parameters.json",
        "speaker-diarization-offline/plda-parameters.json",
    };
    std::optional<std::filesystem::path> found;
    for (const char *candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(folder / candidate, error)) {
            found = folder / candidate;
            break;
        }
    }
    if (!found)
        throw OfflineDiarizationError::processingFailed("PLDA parameters file not found in " +
                                                        folder.string());

    const nlohmann::json document = nlohmann::json::parse(readWholeOfflineFile(*found));
    const auto failedToDecode = [] {
        return OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters");
    };
    if (!document.is_object())
        throw failedToDecode();
    const auto tensors = document.find("tensors");
    if (tensors == document.end() || !tensors->is_object())
        throw failedToDecode();
    const auto psi = tensors->find("psi");
    if (psi == tensors->end() || !psi->is_object())
        throw failedToDecode();
    const auto data = psi->find("data_base64");
    if (data == psi->end() || !data->is_string())
        throw failedToDecode();
    const auto bytes = platform::crypto::base64DecodeSkippingForeign(data->get_ref<const std::string &>());
    if (!bytes)
        throw failedToDecode();
    if (bytes->size() < 4)
        throw OfflineDiarizationError::processingFailed("PLDA psi tensor is empty");

    std::vector<double> values(bytes->size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<double>(littleEndianFloatAt(*bytes, i * 4));
        // One NaN or infinite variance turns every VBx score into NaN, and all speakers merge into one.
        if (!std::isfinite(values[i]))
            throw OfflineDiarizationError::processingFailed(
                "PLDA psi value " + std::to_string(i) + " is " + std::to_string(values[i]) + " in " +
                found->string() + "; the values must be finite numbers");
    }
    return values;
}

} // namespace DuzezorEduzu
