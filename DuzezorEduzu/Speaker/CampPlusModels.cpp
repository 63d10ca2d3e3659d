#include "DuzezorEduzu/Speaker/CampPlusModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/coreml/MLModel.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

namespace {

bool campPlusItemExists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

const AppLogger &CampPlusModels::logger() {
    static const AppLogger value("CampPlusModels");
    return value;
}

fs::path CampPlusModels::modelsRootDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

bool CampPlusModels::modelsExist(const fs::path &at) {
    return campPlusItemExists(at / std::string(ModelNames::CampPlus::preprocessorFile)) &&
           campPlusItemExists(at / std::string(ModelNames::CampPlus::modelFile));
}

fs::path CampPlusModels::download(bool force, DownloadProgressHandler progressHandler) {
    const fs::path root = modelsRootDirectory();
    const fs::path folder = root / std::string(folderName(Repo::campPlus));
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder)) {
        logger().info("CAM++ models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading CAM++ models from HuggingFace...");
    ModelHub::download(Repo::campPlus, root, std::nullopt, {}, DownloadConfig::defaultConfig(),
                       std::move(progressHandler));
    return folder;
}

CampPlusModels CampPlusModels::downloadAndLoad(DownloadProgressHandler progressHandler) {
    return load(download(false, std::move(progressHandler)));
}

CampPlusModels CampPlusModels::load(const fs::path &from) {
    platform::coreml::MLModelConfiguration preprocessorConfiguration;
    preprocessorConfiguration.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    platform::coreml::MLModelConfiguration modelConfiguration;
    modelConfiguration.computeUnits = platform::coreml::MLComputeUnits::cpuAndGPU;
    CampPlusModels models;
    models.preprocessor =
        loadModel(std::string(ModelNames::CampPlus::preprocessor), from, preprocessorConfiguration);
    models.model = loadModel(std::string(ModelNames::CampPlus::model), from, modelConfiguration);
    logger().info("Loaded CAM++ speaker-embedding models");
    return models;
}

std::shared_ptr<platform::coreml::MLModel>
CampPlusModels::loadModel(const std::string &named, const fs::path &from,
                          const platform::coreml::MLModelConfiguration &configuration) {
    const fs::path compiled = from / (named + ".mlmodelc");
    if (campPlusItemExists(compiled))
        return platform::coreml::MLModel::load(compiled, configuration);
    const fs::path package = from / (named + ".mlpackage");
    if (!campPlusItemExists(package))
        throw ASRError::processingFailed("CAM++ model not found: " + named);
    return loadCompiledPackage(package, configuration);
}

} // namespace DuzezorEduzu
