#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"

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
namespace names = ModelNames::ParaformerZh;

const AppLogger &ParaformerModels::logger() {
    static const AppLogger value("ParaformerModels");
    return value;
}

fs::path ParaformerModels::modelsRootDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path ParaformerModels::modelFolder() {
    return modelsRootDirectory() / std::string(folderName(Repo::paraformerLargeZh));
}

std::set<std::string> ParaformerModels::requiredFiles(ParaformerPrecision precision) {
    const bool int8 = precision == ParaformerPrecision::int8;
    return {
        std::string(names::preprocessorFile), std::string(int8 ? names::encoderInt8File : names::encoderFile),
        std::string(names::cifAlphasFile), std::string(int8 ? names::decoderInt8File : names::decoderFile),
        std::string(names::vocabularyFile)};
}

namespace {

// The catalogue lists only the bundles: without the vocabulary the folder would never be complete.
ModelFolderRequest folderRequest(ParaformerPrecision precision) {
    ModelFolderRequest request{Repo::paraformerLargeZh, ParaformerModels::modelsRootDirectory()};
    request.variant = std::nullopt;
    request.requiredFiles = ParaformerModels::requiredFiles(precision);
    request.additionalFiles = {std::string(names::vocabularyFile)};
    request.what = "Paraformer models";
    request.logger = &ParaformerModels::logger();
    return request;
}

} // namespace

bool ParaformerModels::modelsExist(const fs::path &at, ParaformerPrecision precision) {
    return ModelCompleteness::isComplete(at, requiredFiles(precision));
}

ParaformerModels ParaformerModels::downloadAndLoad(ParaformerPrecision precision,
                                                   DownloadProgressHandler progressHandler,
                                                   const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensureAndLoad<ParaformerModels>(
        folderRequest(precision), std::move(progressHandler),
        [&](const fs::path &at) { return load(at, precision); }, options);
}

fs::path ParaformerModels::download(ParaformerPrecision precision, bool force,
                                    DownloadProgressHandler progressHandler,
                                    const ModelHub::CallOptions &options) {
    return ModelFolderDownload::ensure(folderRequest(precision), force, std::move(progressHandler), options);
}

ParaformerModels ParaformerModels::load(const fs::path &from, ParaformerPrecision precision) {
    using platform::coreml::MLComputeUnits;
    platform::coreml::MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    platform::coreml::MLModelConfiguration cpuAndNeuralEngine;
    cpuAndNeuralEngine.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    const bool int8 = precision == ParaformerPrecision::int8;

    ParaformerModels models;
    models.preprocessor = loadModel(std::string(names::preprocessor), from, cpuOnly);
    models.encoder =
        loadModel(std::string(int8 ? names::encoderInt8 : names::encoder), from, cpuAndNeuralEngine);
    models.cifAlphas = loadModel(std::string(names::cifAlphas), from, cpuAndNeuralEngine);
    models.decoder =
        loadModel(std::string(int8 ? names::decoderInt8 : names::decoder), from, cpuAndNeuralEngine);
    models.vocabulary = loadVocabulary(from);
    logger().info("Loaded Paraformer (encoder/decoder: " + std::string(rawValue(precision)) +
                  ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

std::shared_ptr<platform::coreml::MLModel>
ParaformerModels::loadModel(const std::string &named, const fs::path &from,
                            const platform::coreml::MLModelConfiguration &configuration) {
    if (auto model = loadCompiledOrPackage(from, named, configuration))
        return model;
    throw ASRError::processingFailed("Paraformer model not found: " + named);
}

std::map<int64_t, std::string> ParaformerModels::loadVocabulary(const fs::path &from) {
    auto vocabulary = TokenVocabularyJson::readFile(from / std::string(names::vocabularyFile));
    if (!vocabulary)
        throw ASRError::processingFailed("Failed to parse vocab.json (expected array or dict)");
    return std::move(*vocabulary);
}

} // namespace DuzezorEduzu
