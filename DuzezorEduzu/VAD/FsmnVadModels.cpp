#include "DuzezorEduzu/VAD/FsmnVadModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/coreml/MLModel.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

bool fsmnItemExists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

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

bool FsmnVadModels::modelsExist(const fs::path &at) {
    return fsmnItemExists(at / std::string(ModelNames::FsmnVad::preprocessorFile)) &&
           fsmnItemExists(at / std::string(ModelNames::FsmnVad::scorerFile));
}

fs::path FsmnVadModels::download(bool force, DownloadProgressHandler progressHandler,
                                 const ModelHub::CallOptions &options) {
    const fs::path folder = modelFolder();
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("FSMN-VAD models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading FSMN-VAD models from HuggingFace...");
    ModelHub::download(Repo::fsmnVad, modelsRoot(), std::nullopt, {}, DownloadConfig{1800, 1048576, 120, 4},
                       std::move(progressHandler), std::nullopt, options);
    return folder;
}

FsmnVadModels FsmnVadModels::downloadAndLoad(DownloadProgressHandler progressHandler,
                                             const ModelHub::CallOptions &options) {
    return load(download(false, std::move(progressHandler), options));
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
    using platform::coreml::MLModel;
    const fs::path compiled = from / (named + ".mlmodelc");
    if (fsmnItemExists(compiled))
        return MLModel::load(compiled, configuration);
    const fs::path package = from / (named + ".mlpackage");
    if (!fsmnItemExists(package))
        throw ASRError::processingFailed("FSMN-VAD model not found: " + named);
    return loadCompiledPackage(package, configuration);
}

} // namespace DuzezorEduzu
