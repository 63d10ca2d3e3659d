#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Errors/DiarizerError.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace DuzezorEduzu {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

const AppLogger &diarizerModelsLogger() {
    static const AppLogger logger("DiarizerModels");
    return logger;
}

double diarizerModelsSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

const ModelNames::NameSet &DiarizerModels::requiredModelNames() {
    return ModelNames::Diarizer::requiredModels();
}

std::filesystem::path DiarizerModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer);
}

MLModelConfiguration DiarizerModels::defaultConfiguration() {
    MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits = std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

DiarizerModels DiarizerModels::download(const std::optional<std::filesystem::path> &to,
                                        const std::optional<MLModelConfiguration> &configuration,
                                        ProgressHandler progressHandler,
                                        const ModelHub::CallOptions &options) {
    diarizerModelsLogger().info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path target = to ? callerFolder(*to) : defaultModelsDirectory();
    const MLModelConfiguration chosen = configuration ? *configuration : defaultConfiguration();
    const auto &names = requiredModelNames();
    const std::vector<std::string> modelNames(names.begin(), names.end());
    SystemInfo::logOnce(ModelHub::logger());
    // The hub keeps the repository in its own sub-folder of the cache directory it is given.
    auto loaded = ModelHub::loadModels(Repo::diarizer, modelNames, target.parent_path(), chosen.computeUnits,
                                       std::nullopt, DownloadConfig::defaultConfig(),
                                       std::move(progressHandler), options);
    const auto take = [&](std::string_view name) -> std::shared_ptr<MLModel> {
        const auto found = loaded.find(std::string(name));
        return found == loaded.end() ? nullptr : found->second;
    };
    DiarizerModels models;
    models.segmentationModel = take(ModelNames::Diarizer::segmentationFile);
    models.embeddingModel = take(ModelNames::Diarizer::embeddingFile);
    if (!models.segmentationModel || !models.embeddingModel)
        throw DiarizerError::modelDownloadFailed();
    models.compilationDuration = diarizerModelsSecondsSince(start);
    return models;
}

DiarizerModels DiarizerModels::load(const std::optional<std::filesystem::path> &from,
                                    const std::optional<MLModelConfiguration> &configuration,
                                    ProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    return download(from, configuration, std::move(progressHandler), options);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<std::filesystem::path> &to,
                                                const std::optional<MLModelConfiguration> &configuration,
                                                ProgressHandler progressHandler,
                                                const ModelHub::CallOptions &options) {
    return download(to, configuration, std::move(progressHandler), options);
}

DiarizerModels DiarizerModels::load(const std::filesystem::path &localSegmentationModel,
                                    const std::filesystem::path &localEmbeddingModel,
                                    const std::optional<MLModelConfiguration> &configuration) {
    diarizerModelsLogger().info("Loading predownloaded models");
    const MLModelConfiguration chosen = configuration ? *configuration : defaultConfiguration();
    const auto start = std::chrono::steady_clock::now();
    DiarizerModels models;
    models.segmentationModel = MLModel::load(localSegmentationModel, chosen);
    models.embeddingModel = MLModel::load(localEmbeddingModel, chosen);
    models.compilationDuration = diarizerModelsSecondsSince(start);
    return models;
}

} // namespace DuzezorEduzu
