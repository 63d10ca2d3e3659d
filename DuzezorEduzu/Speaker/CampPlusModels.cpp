#include "DuzezorEduzu/Speaker/CampPlusModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelFolderDownload.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/coreml/MLModel.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;

const AppLogger &CampPlusModels::logger() {
    static const AppLogger value("CampPlusModels");
    return value;
}

fs::path CampPlusModels::modelsRootDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

namespace {

ModelFolderRequest folderRequest() {
    ModelFolderRequest request{Repo::campPlus, CampPlusModels::modelsRootDirectory()};
    request.requiredFiles = ModelNames::CampPlus::requiredModels();
    request.what = "CAM++ models";
    request.logger = &CampPlusModels::logger();
    return request;
}

} // namespace

bool CampPlusModels::modelsExist(const fs::path &at) {
    return ModelCompleteness::isComplete(at, ModelNames::CampPlus::requiredModels());
}

fs::path CampPlusModels::download(bool force, DownloadProgressHandler progressHandler,
                                  const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensure(folderRequest(), force, std::move(progressHandler), options);
}

CampPlusModels CampPlusModels::downloadAndLoad(DownloadProgressHandler progressHandler,
                                               const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensureAndLoad<CampPlusModels>(folderRequest(), std::move(progressHandler),
                                                              &load, options);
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
    if (auto model = loadCompiledOrPackage(from, named, configuration))
        return model;
    throw ASRError::processingFailed("CAM++ model not found: " + named);
}

} // namespace DuzezorEduzu
