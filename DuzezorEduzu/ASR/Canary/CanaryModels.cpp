#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelFolderDownload.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/coreml/MLModel.h"

namespace DuzezorEduzu {

namespace fs = std::filesystem;

const AppLogger &CanaryModels::logger() {
    static const AppLogger value("CanaryModels");
    return value;
}

fs::path CanaryModels::modelsRootDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path CanaryModels::modelFolder() {
    return modelsRootDirectory() / std::string(folderName(Repo::canary1bV2));
}

namespace {

ModelFolderRequest folderRequest(CanaryPrecision precision) {
    ModelFolderRequest request{Repo::canary1bV2, CanaryModels::modelsRootDirectory()};
    request.variant = std::string(rawValue(precision));
    request.requiredFiles = ModelNames::Canary::requiredModels(precision);
    request.what = "Canary models";
    request.detail = " (" + std::string(rawValue(precision)) + ")";
    request.logger = &CanaryModels::logger();
    return request;
}

} // namespace

bool CanaryModels::modelsExist(const fs::path &at, CanaryPrecision precision) {
    return ModelCompleteness::isComplete(at, ModelNames::Canary::requiredModels(precision));
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, DownloadProgressHandler progressHandler,
                                           const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensureAndLoad<CanaryModels>(
        folderRequest(precision), std::move(progressHandler),
        [&](const fs::path &at) { return load(at, precision); }, options);
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, DownloadProgressHandler progressHandler,
                                const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensure(folderRequest(precision), force, std::move(progressHandler), options);
}

CanaryModels CanaryModels::load(const fs::path &from, CanaryPrecision precision) {
    using platform::coreml::MLComputeUnits;
    platform::coreml::MLModelConfiguration preprocessorConfiguration;
    preprocessorConfiguration.computeUnits = MLComputeUnits::cpuOnly;
    platform::coreml::MLModelConfiguration encoderDecoderConfiguration;
    encoderDecoderConfiguration.computeUnits = CanaryPrecisions::computeUnits(precision);
    platform::coreml::MLModelConfiguration projectionConfiguration;
    projectionConfiguration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;

    CanaryModels models;
    models.preprocessor =
        loadModel(std::string(ModelNames::Canary::preprocessor), from, preprocessorConfiguration);
    models.encoder = loadModel(std::string(CanaryPrecisions::encoderFileName(precision)), from,
                               encoderDecoderConfiguration);
    models.decoder = loadModel(std::string(CanaryPrecisions::decoderFileName(precision)), from,
                               encoderDecoderConfiguration);
    models.projection = loadModel(std::string(ModelNames::Canary::projection), from, projectionConfiguration);
    models.tokenizer = Tokenizer::load(from / std::string(ModelNames::Canary::vocabularyFile));
    logger().info("Loaded Canary (encoder/decoder: " + std::string(rawValue(precision)) + ")");
    return models;
}

std::shared_ptr<platform::coreml::MLModel>
CanaryModels::loadModel(const std::string &named, const fs::path &from,
                        const platform::coreml::MLModelConfiguration &configuration) {
    if (auto model = loadCompiledOrPackage(from, named, configuration))
        return model;
    throw ASRError::processingFailed("Canary model not found: " + named);
}

} // namespace DuzezorEduzu
