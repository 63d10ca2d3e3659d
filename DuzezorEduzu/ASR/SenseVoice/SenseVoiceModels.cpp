#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelFolderDownload.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h"
#include "platform/coreml/MLModel.h"

namespace DuzezorEduzu {

namespace fs = std::filesystem;
namespace senseVoiceNames = ModelNames::SenseVoice;

namespace {

std::string_view senseVoiceEncoderName(SenseVoiceEncoderPrecision precision) {
    switch (precision) {
    case SenseVoiceEncoderPrecision::int8:
        return senseVoiceNames::encoderInt8;
    case SenseVoiceEncoderPrecision::fp32:
        return senseVoiceNames::encoderFp32;
    case SenseVoiceEncoderPrecision::fp16:
        break;
    }
    return senseVoiceNames::encoder;
}

} // namespace

const AppLogger &SenseVoiceModels::logger() {
    static const AppLogger value("SenseVoiceModels");
    return value;
}

fs::path SenseVoiceModels::modelsRootDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path SenseVoiceModels::modelFolder() {
    return modelsRootDirectory() / std::string(folderName(Repo::senseVoiceSmall));
}

std::set<std::string> SenseVoiceModels::requiredFiles(SenseVoiceEncoderPrecision precision) {
    return {std::string(senseVoiceNames::preprocessorFile),
            std::string(senseVoiceEncoderName(precision)) + ".mlmodelc",
            std::string(senseVoiceNames::vocabularyFile)};
}

namespace {

// The catalogue lists only the bundles: without the vocabulary the folder would never be complete.
ModelFolderRequest folderRequest(SenseVoiceEncoderPrecision precision) {
    ModelFolderRequest request{Repo::senseVoiceSmall, SenseVoiceModels::modelsRootDirectory()};
    request.variant = std::string(rawValue(precision));
    request.requiredFiles = SenseVoiceModels::requiredFiles(precision);
    request.additionalFiles = {std::string(senseVoiceNames::vocabularyFile)};
    request.what = "SenseVoice models";
    request.logger = &SenseVoiceModels::logger();
    return request;
}

} // namespace

bool SenseVoiceModels::modelsExist(const fs::path &at, SenseVoiceEncoderPrecision precision) {
    return ModelCompleteness::isComplete(at, requiredFiles(precision));
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   DownloadProgressHandler progressHandler,
                                                   const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensureAndLoad<SenseVoiceModels>(
        folderRequest(precision), std::move(progressHandler),
        [&](const fs::path &at) { return load(at, precision); }, options);
}

fs::path SenseVoiceModels::download(SenseVoiceEncoderPrecision precision, bool force,
                                    DownloadProgressHandler progressHandler,
                                    const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensure(folderRequest(precision), force, std::move(progressHandler), options);
}

SenseVoiceModels SenseVoiceModels::load(const fs::path &from, SenseVoiceEncoderPrecision precision) {
    using platform::coreml::MLComputeUnits;
    platform::coreml::MLModelConfiguration preprocessorConfiguration;
    preprocessorConfiguration.computeUnits = MLComputeUnits::cpuOnly;
    platform::coreml::MLModelConfiguration encoderConfiguration;
    encoderConfiguration.computeUnits = precision == SenseVoiceEncoderPrecision::fp32
                                            ? MLComputeUnits::all
                                            : MLComputeUnits::cpuAndNeuralEngine;
    SenseVoiceModels models;
    models.preprocessor =
        loadModel(std::string(senseVoiceNames::preprocessor), from, preprocessorConfiguration);
    models.encoder = loadModel(std::string(senseVoiceEncoderName(precision)), from, encoderConfiguration);
    models.vocabulary = loadVocabulary(from);
    logger().info("Loaded SenseVoice (encoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

std::shared_ptr<platform::coreml::MLModel>
SenseVoiceModels::loadModel(const std::string &named, const fs::path &from,
                            const platform::coreml::MLModelConfiguration &configuration) {
    if (auto model = loadCompiledOrPackage(from, named, configuration))
        return model;
    throw ASRError::processingFailed("SenseVoice model not found: " + named);
}

std::map<int64_t, std::string> SenseVoiceModels::loadVocabulary(const fs::path &from) {
    auto vocabulary = TokenVocabularyJson::readFile(from / std::string(senseVoiceNames::vocabularyFile));
    if (!vocabulary)
        throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

} // namespace DuzezorEduzu
