#include "DuzezorEduzu/Diarizer/Sortformer/Offline/OfflineSortformerModels.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const AppLogger &offlineSortformerModelsLogger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

std::string offlineSortformerSeconds(std::chrono::steady_clock::time_point start, double &seconds) {
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", seconds);
    return text;
}

} // namespace

OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig config,
                                                 std::shared_ptr<platform::coreml::MLModel> main,
                                                 double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(platform::sys::NumberCheck("OfflineSortformerModels")
                               .nonNegative(compilationDuration, "compilationDuration")),
      config_(config), memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // A record around no model would let the diarizer report itself ready and die at its first window.
    if (!mainModel_)
        throw SortformerError(SortformerError::Case::notInitialized);
    melArray_ = memoryOptimizer_->createAlignedArray(
        {1, OfflineSortformerConfig::melFeatures, OfflineSortformerConfig::windowMelFrames()},
        MLMultiArrayDataType::Float32);
    melLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::Int32);
}

OfflineSortformerModels::OfflineSortformerModels(const OfflineSortformerModels &other)
    : mainModel_(other.mainModel_), compilationDuration_(other.compilationDuration_), config_(other.config_),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      melArray_(memoryOptimizer_->createAlignedArrayLike(*other.melArray_)),
      melLengthArray_(memoryOptimizer_->createAlignedArrayLike(*other.melLengthArray_)) {}

OfflineSortformerModels &OfflineSortformerModels::operator=(const OfflineSortformerModels &other) {
    if (this != &other)
        *this = OfflineSortformerModels(other);
    return *this;
}

OfflineSortformerModels OfflineSortformerModels::load(const OfflineSortformerConfig &config,
                                                      const std::filesystem::path &modelPath,
                                                      platform::coreml::MLComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    auto model = SortformerModels::loadModelFile(modelPath, configuration);
    double seconds = 0;
    const std::string text = offlineSortformerSeconds(start, seconds);
    offlineSortformerModelsLogger().info("Loaded offline Sortformer model in " + text + "s (computeUnits=" +
                                         std::to_string(platform::coreml::rawValue(computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), seconds);
}

OfflineSortformerModels OfflineSortformerModels::loadFromHuggingFace(
    const OfflineSortformerConfig &config, std::optional<std::filesystem::path> cacheDirectory,
    platform::coreml::MLComputeUnits computeUnits, DownloadProgressHandler progressHandler,
    const ModelHub::CallOptions &options) {
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path folder =
        cacheDirectory ? callerFolder(*cacheDirectory) : MLModelConfigurationUtils::defaultModelsDirectory();
    const std::string bundle = ModelNames::Sortformer::offlineBundle(config.precision);
    offlineSortformerModelsLogger().info("Downloading offline Sortformer model: " + bundle + "...");
    SystemInfo::logOnce(ModelHub::logger());
    const auto models =
        ModelHub::loadModels(Repo::sortformer, {bundle}, folder, computeUnits, bundle,
                             DownloadConfig::defaultConfig(), std::move(progressHandler), options);
    const auto found = models.find(bundle);
    if (found == models.end() || !found->second)
        throw SortformerError(SortformerError::Case::modelLoadFailed,
                              "Failed to load offline Sortformer model from HuggingFace");
    double seconds = 0;
    const std::string text = offlineSortformerSeconds(start, seconds);
    offlineSortformerModelsLogger().info("Offline Sortformer model loaded from HuggingFace in " + text + "s");
    return OfflineSortformerModels(config, found->second, seconds);
}

std::vector<float> OfflineSortformerModels::runOffline(std::span<const float> melTimeMajor,
                                                       int validMelFrames) {
    const int window = OfflineSortformerConfig::windowMelFrames();
    const int bins = OfflineSortformerConfig::melFeatures;
    // Frames the input really holds count too, so a short array is never read past its end.
    const auto held = static_cast<int>(melTimeMajor.size() / static_cast<std::size_t>(bins));
    const int n = std::max(0, std::min({window, validMelFrames, held}));
    auto *mel = melArray_->dataPointer<float>();
    const auto &strides = melArray_->strides();
    for (int m = 0; m < bins; ++m) {
        float *row = mel + m * strides[1];
        for (int t = 0; t < n; ++t)
            row[t * strides[2]] = melTimeMajor[static_cast<std::size_t>(t) * static_cast<std::size_t>(bins) +
                                               static_cast<std::size_t>(m)];
        for (int t = n; t < window; ++t)
            row[t * strides[2]] = 0.0f;
    }
    melLengthArray_->setValue(0, static_cast<double>(n));
    const platform::coreml::MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"mel", melArray_},
                                                             {"mel_length", melLengthArray_}});
    const auto outputs = mainModel_->prediction(inputs);
    // A NaN prediction is no speaker in every slot: refused, never segments left out as a success.
    const FiniteOutputReader reader(*outputs, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw SortformerError(SortformerError::Case::inferenceFailed, "Missing " + refusal.output);
        throw SortformerError(SortformerError::Case::inferenceFailed, refusal.text);
    });
    // Read as frames of one value per speaker: a last axis of another length would shift every frame.
    const auto predictions = reader.array("speaker_preds");
    const auto &shape = predictions->shape();
    if (shape.empty() || shape.back() != OfflineSortformerConfig::numSpeakers)
        throw SortformerError(SortformerError::Case::inferenceFailed,
                              "`speaker_preds` has " + std::to_string(shape.empty() ? 0 : shape.back()) +
                                  " values per frame; the model has " +
                                  std::to_string(OfflineSortformerConfig::numSpeakers) + " speakers");
    return predictions->toFloatVector();
}

} // namespace DuzezorEduzu
