#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"

#include <algorithm>
#include <exception>
#include <string>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/CachedCopy.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/ModelCompleteness.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "platform/coreml/MLInputCheck.h"

namespace DuzezorEduzu {

namespace {

// The `config` of the model's description, checked against the inputs the model declares before
// anything is sized from it: a config the model does not take would load and then fail every call.
LSEENDMetadata lseendMetadataOf(const platform::coreml::MLModel &model) {
    const auto &description = model.modelDescription();
    const auto config = description.metadata.creatorDefined.find("config");
    if (config == description.metadata.creatorDefined.end())
        throw LSEENDError::initializationFailed("No `config` found in model metadata");
    const auto refused = [](const std::string &why) {
        return LSEENDError::initializationFailed("The model description's `config` (metadata.json): " + why);
    };
    LSEENDMetadata metadata;
    try {
        metadata = LSEENDMetadata::decode(config->second, LSEENDMetadata::KeyDecoding::convertFromSnakeCase);
    } catch (const LSEENDError &error) {
        throw refused(error.message().value_or(error.what()));
    }
    for (const auto &[name, shape] : metadata.inputShapes()) {
        const auto declared = description.inputDescriptionsByName.find(name);
        if (declared == description.inputDescriptionsByName.end())
            continue; // the prediction names a missing input
        if (const auto refusal = platform::coreml::inputRefusal(
                declared->second, platform::coreml::MLMultiArrayDataType::Float32, shape))
            throw refused("it sizes input \"" + name + "\" as " + platform::coreml::shapeString(shape) +
                          ", which the model does not take (" + *refusal + ")");
    }
    return metadata;
}

// An empty or partial folder left by an interrupted download counts as missing, so it is fetched
// again instead of failing every load. The marker file lands first: it proves nothing alone.
bool lseendModelIsPresent(const std::filesystem::path &modelURL) {
    return ModelCompleteness::isCompleteBundle(modelURL);
}

std::string lseendStrideList(const std::vector<int64_t> &strides) {
    std::string text = "[";
    for (std::size_t i = 0; i < strides.size(); ++i)
        text += (i ? ", " : "") + std::to_string(strides[i]);
    return text + "]";
}

} // namespace

const AppLogger &LSEENDModel::logger() {
    static const AppLogger instance("LS-EEND Model");
    return instance;
}

LSEENDModel::LSEENDModel(const std::filesystem::path &modelURL, platform::coreml::MLComputeUnits computeUnits)
    : model_(platform::coreml::MLModel::load(modelURL,
                                             MLModelConfigurationUtils::defaultConfiguration(computeUnits))) {
    metadata_ = lseendMetadataOf(*model_);
}

std::shared_ptr<LSEENDModel> LSEENDModel::loadFromHuggingFace(
    ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
    const std::optional<std::filesystem::path> &cacheDirectory, platform::coreml::MLComputeUnits computeUnits,
    DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options) {
    const std::filesystem::path base =
        cacheDirectory ? callerFolder(*cacheDirectory) : MLModelConfigurationUtils::defaultModelsDirectory();
    std::filesystem::create_directories(base);
    const Repo repo = ModelNames::LSEEND::repo(variant);
    const std::filesystem::path repositoryFolder = base / std::string(folderName(repo));
    const std::string relativePath =
        std::string(subPath(repo).value_or("")) + "/" + ModelNames::LSEEND::fileName(variant, stepSize);
    const std::filesystem::path modelURL = repositoryFolder / relativePath;
    const auto fetch = [&] {
        ModelHub::download(repo, relativePath, repositoryFolder, DownloadConfig::defaultConfig(),
                           progressHandler, nullptr, std::nullopt, options);
        if (!lseendModelIsPresent(modelURL))
            throw LSEENDError::initializationFailed("HF download completed but mlmodelc missing at " +
                                                    modelURL.string() +
                                                    ". Expected HF path: " + relativePath);
    };
    if (!lseendModelIsPresent(modelURL)) {
        logger().info("Models not found in cache at " + modelURL.string() + "; downloading " + relativePath +
                      "\u2026");
        fetch();
    }
    // A cached model with all its files that still does not load is fetched once more.
    const CachedCopy copy{"LS-EEND model", {modelURL}, fetch, &logger(), options.stop};
    return copy.use<std::shared_ptr<LSEENDModel>>(
        [&] { return std::make_shared<LSEENDModel>(modelURL, computeUnits); });
}

std::vector<float> LSEENDModel::predict(LSEENDInput &input) const {
    std::lock_guard lock(lock_);
    try {
        model_->prediction(input, input.predictionOptions());
    } catch (const LSEENDError &) {
        throw;
    } catch (const std::exception &error) {
        throw LSEENDError::inferenceFailed(error.what());
    }
    const int chunkSize = metadata_.chunkSize;
    const int speakers = metadata_.maxSpeakers;
    const int first = std::max(0, input.warmupFrames());
    const int kept = chunkSize - first;
    if (kept < 1 || speakers < 1)
        return {};
    const auto &probs = *input.outputProbs();
    const auto &strides = probs.strides();
    if (strides.empty() || strides.back() != 1)
        throw LSEENDError::inferenceFailed(
            "Probs innermost stride must be 1. CoreML model produced strides: " + lseendStrideList(strides) +
            ".");
    const int64_t frameStride = strides.size() >= 2 ? strides[1] : speakers;
    // Every frame read must lie inside the array, whatever strides the backing has.
    const int64_t extent = static_cast<int64_t>(probs.byteCount() / sizeof(float));
    if (probs.dataType() != platform::coreml::MLMultiArrayDataType::Float32 || frameStride < 0 ||
        (chunkSize - 1) * frameStride + speakers > extent)
        throw LSEENDError::inferenceFailed("Probs array of shape " + lseendStrideList(probs.shape()) +
                                           " and strides " + lseendStrideList(strides) + " does not hold " +
                                           std::to_string(chunkSize) + " frames of " +
                                           std::to_string(speakers) + " speakers");
    const float *data = probs.dataPointer<float>();
    std::vector<float> result(static_cast<std::size_t>(kept) * static_cast<std::size_t>(speakers));
    for (int frame = first; frame < chunkSize; ++frame)
        std::copy_n(data + frame * frameStride, speakers,
                    result.begin() + static_cast<std::ptrdiff_t>(frame - first) * speakers);
    if (const auto broken = nonFiniteOutput("probs", result))
        throw LSEENDError::inferenceFailed("LS-EEND model output " + *broken);
    return result;
}

} // namespace DuzezorEduzu
