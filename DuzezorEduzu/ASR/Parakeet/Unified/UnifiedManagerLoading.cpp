#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedManagerLoading.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/VocabularyBoostingSession.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLModelConfiguration;

UnifiedManagerLoading::UnifiedManagerLoading(std::optional<MLModelConfiguration> configuration,
                                             UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
                                             std::string loggerCategory)
    : logger_(std::move(loggerCategory)), config_(config), encoderPrecision_(encoderPrecision),
      mlConfiguration_(std::move(configuration)) {}

UnifiedManagerLoading::~UnifiedManagerLoading() = default;

MLModelConfiguration UnifiedManagerLoading::mlConfiguration() const {
    return mlConfiguration_.get();
}

void UnifiedManagerLoading::loadModels(const fs::path &from) {
    std::lock_guard operation(operationMutex_);
    loadModelsFrom(from);
}

void UnifiedManagerLoading::loadModels(const std::optional<fs::path> &to,
                                       const std::optional<MLModelConfiguration> &configuration,
                                       DownloadProgressHandler progressHandler,
                                       const ModelHub::CallOptions &options) {
    // The transfer runs with no lock held: other calls (a cleanup from the progress handler among them)
    // answer meanwhile, and only loading the downloaded folder takes the operation lock.
    const platform::sys::ResetCount::Mark mark = cleanups_.mark();
    bool overtaken = false;
    mlConfiguration_.replace(configuration);
    UnifiedModelLoading::loadWithHub(
        to.value_or(UnifiedModelLoading::defaultRoot()), loadPlan(), std::move(progressHandler),
        [&](const fs::path &folder) {
            std::lock_guard operation(operationMutex_);
            overtaken = !cleanups_.isCurrent(mark);
            if (!overtaken)
                loadModelsFrom(folder);
        },
        options);
    // A cleanup() since the load began is the caller's last word: nothing was loaded.
    if (overtaken)
        throw ASRError::cleanedUpWhileLoading();
}

void UnifiedManagerLoading::loadModels(const ModelHub::CallOptions &options) {
    loadModels(std::nullopt, std::nullopt, {}, options);
}

void UnifiedManagerLoading::loadModelsFrom(const fs::path &from) {
    try {
        UnifiedModelLoading::loadFromFolder(models_, from, loadPlan(), encoderPrecision_, config_,
                                            mlConfiguration(), logger_);
    } catch (...) {
        // New models beside the earlier vocabulary and decoder must not decode: nothing stays.
        models_.clear();
        throw;
    }
}

void UnifiedManagerLoading::releaseModelsLocked() {
    cleanups_.advance();
    models_.clear();
}

std::optional<MLModelConfiguration> UnifiedManagerLoading::loadedEncoderConfiguration() const {
    std::lock_guard operation(operationMutex_);
    if (!models_.encoder)
        return std::nullopt;
    return models_.encoder->configuration();
}

void UnifiedManagerLoading::configureVocabularyBoosting(const CustomVocabularyContext &vocabulary,
                                                        const CtcModels &ctcModels,
                                                        std::optional<VocabularyRescorer::Config> config) {
    if (!config)
        config = VocabularyBoostingSession::itnDefaultConfig();
    auto session =
        std::make_shared<const VocabularyBoostingSession>(vocabulary, ctcModels, std::move(config));
    configureVocabularyBoosting(std::move(session), vocabulary.terms.size());
}

void UnifiedManagerLoading::deliverBetweenChunks() {
    callbackDelivery_.deliverReleasing(operationMutex_);
}

} // namespace DuzezorEduzu
