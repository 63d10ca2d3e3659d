#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelLoading.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

void UnifiedModelSet::clear() {
    encoder.reset();
    decoder.reset();
    jointDecision.reset();
    rnntDecoder.reset();
    tokenizer.reset();
    melExtractor.reset();
}

namespace UnifiedModelLoading {

MLModelConfiguration encoderConfiguration(UnifiedEncoderPrecision precision,
                                          const MLModelConfiguration &configured) {
    if (precision == UnifiedEncoderPrecision::int8 && configured.computeUnits == MLComputeUnits::all) {
        MLModelConfiguration chosen;
        chosen.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
        return chosen;
    }
    return configured;
}

void loadFromFolder(UnifiedModelSet &models, const fs::path &folder, const UnifiedLoadPlan &plan,
                    UnifiedEncoderPrecision precision, const UnifiedConfig &config,
                    const MLModelConfiguration &configured, const AppLogger &logger) {
    logger.info(plan.startLine + folder.string() + "...");
    MLModelConfiguration cpuOnly;
    cpuOnly.computeUnits = MLComputeUnits::cpuOnly;
    try {
        models.encoder =
            MLModel::load(folder / plan.encoderFile, encoderConfiguration(precision, configured));
    } catch (...) {
        if (precision == UnifiedEncoderPrecision::int8)
            logger.error(
                "int8 unified encoder failed to load. On some A-series chips (A16 verified) it cannot "
                "build an execution plan on any compute unit even from an intact download \u2014 retry "
                "with encoderPrecision: .fp16. Underlying error: " +
                ASRError::describe(std::current_exception()));
        throw;
    }
    models.decoder = MLModel::load(folder / std::string(ModelNames::ParakeetUnified::decoderFile), cpuOnly);
    models.jointDecision =
        MLModel::load(folder / std::string(ModelNames::ParakeetUnified::jointDecisionFile), cpuOnly);
    models.tokenizer = Tokenizer::load(folder / std::string(ModelNames::ParakeetUnified::vocab));
    models.rnntDecoder = std::make_unique<UnifiedRnntDecoder>(models.decoder, models.jointDecision, config);
    models.melExtractor = std::make_unique<UnifiedMelExtractor>(config.melFeatures(), plan.melWindowSamples);
    logger.info(plan.endLine);
}

fs::path defaultRoot() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

fs::path modelFolder(const fs::path &root) {
    return root / std::string(folderName(Repo::parakeetUnified));
}

void loadWithHub(const fs::path &root, const UnifiedLoadPlan &plan, DownloadProgressHandler progressHandler,
                 const std::function<void(const fs::path &)> &load) {
    const ModelNames::NameSet required{plan.encoderFile,
                                       std::string(ModelNames::ParakeetUnified::decoderFile),
                                       std::string(ModelNames::ParakeetUnified::jointDecisionFile),
                                       std::string(ModelNames::ParakeetUnified::vocab)};
    const fs::path folder = modelFolder(root);
    ModelHub::loadWithRecovery<void>(Repo::parakeetUnified, root, required, plan.hubVariant,
                                     DownloadConfig::defaultConfig(), std::move(progressHandler),
                                     [&] { load(folder); });
}

} // namespace UnifiedModelLoading

} // namespace DuzezorEduzu
