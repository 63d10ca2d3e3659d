#include "DuzezorEduzu/VAD/FsmnVadModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelFolderDownload.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/coreml/MLModel.h"


namespace DuzezorEduzu {

namespace fs = std::filesystem;

const AppLogger &FsmnVadModels::logger() {
    static const AppLogger value("FsmnVadModels");
    return value;
}

fs::path FsmnVadModels::modelsRoot() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path FsmnVadModels::modelFolder() {
    return modelsRoot() / std::string(folderName(Repo::fsmnVad));
}

namespace {

ModelFolderRequest folderRequest() {
    ModelFolderRequest request{Repo::fsmnVad, FsmnVadModels::modelsRoot()};
    request.requiredFiles = ModelNames::FsmnVad::requiredModels();
    request.config = DownloadConfig{1800, 1048576, 120, 4};
    request.what = "FSMN-VAD models";
    request.logger = &FsmnVadModels::logger();
    return request;
}

} // namespace

bool FsmnVadModels::modelsExist(const fs::path &at) {
    return ModelCompleteness::isComplete(at, ModelNames::FsmnVad::requiredModels());
}

fs::path FsmnVadModels::download(bool force, DownloadProgressHandler progressHandler,
                                 const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensure(folderRequest(), force, std::move(progressHandler), options);
}

FsmnVadModels FsmnVadModels::downloadAndLoad(DownloadProgressHandler progressHandler,
                                             const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensureAndLoad<FsmnVadModels>(folderRequest(), std::move(progressHandler),
                                                             &load, options);
}

FsmnVadModels FsmnVadModels::load(const fs::path &from) {
    platform::coreml::MLModelConfiguration preprocessorConfiguration;
    preprocessorConfiguration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    platform::coreml::MLModelConfiguration scorerConfiguration;
    scorerConfiguration.computeUnits = platform::coreml::MLComputeUnits::cpuAndNeuralEngine;
    FsmnVadModels models;
    models.preprocessor =
        loadModel(std::string(ModelNames::FsmnVad::preprocessor), from, preprocessorConfiguration);
    models.scorer = loadModel(std::string(ModelNames::FsmnVad::scorer), from, scorerConfiguration);
    logger().info("Loaded FSMN-VAD models");
    return models;
}

std::shared_ptr<platform::coreml::MLModel>
FsmnVadModels::loadModel(const std::string &named, const fs::path &from,
                         const platform::coreml::MLModelConfiguration &configuration) {
    if (auto model = loadCompiledOrPackage(from, named, configuration))
        return model;
    throw ASRError::processingFailed("FSMN-VAD model not found: " + named);
}

} // namespace DuzezorEduzu
