#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/coreml/MLModel.h"

#include <system_error>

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

bool CanaryModels::modelsExist(const fs::path &at, CanaryPrecision precision) {
    for (const auto &name : ModelNames::Canary::requiredModels(precision)) {
        std::error_code ec;
        if (!fs::exists(at / name, ec))
            return false;
    }
    return true;
}

CanaryModels CanaryModels::downloadAndLoad(CanaryPrecision precision, DownloadProgressHandler progressHandler,
                                           const ModelHub::CallOptions &options) {
    return load(download(precision, false, std::move(progressHandler), options), precision);
}

fs::path CanaryModels::download(CanaryPrecision precision, bool force, DownloadProgressHandler progressHandler,
                                const ModelHub::CallOptions &options) {
    const fs::path folder = modelFolder();
    if (force) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    } else if (modelsExist(folder, precision)) {
        logger().info("Canary models already present at: " + folder.string());
        return folder;
    }
    logger().info("Downloading Canary models (" + std::string(rawValue(precision)) + ") from HuggingFace...");
    ModelHub::download(Repo::canary1bV2, modelsRootDirectory(), std::string(rawValue(precision)), {},
                       DownloadConfig::defaultConfig(), std::move(progressHandler), std::nullopt, options);
    logger().info("Successfully downloaded Canary models");
    return folder;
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
