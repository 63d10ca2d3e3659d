// One multilingual model set for many managers: the preload into an immutable holder, and attaching.
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronDeclaredShape.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;

namespace {

using SharedModelPtr = SharedNemotronMultilingualModels::ModelPtr;

bool sharedFileExists(const fs::path &path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Compiled afresh on every call, never cached beside the package. The compiler's temporary folder is
// ours: once loaded, the model holds its weight file open and no longer needs the folder by name.
SharedModelPtr loadSharedPackage(const fs::path &package, const MLModelConfiguration &configuration) {
    const fs::path compiled = MLModel::compileModel(package);
    const auto removeTemporary = [&] {
        std::error_code ignored;
        fs::remove_all(compiled, ignored);
        fs::remove(compiled.parent_path(), ignored); // only when empty: the compiler's own folder
    };
    try {
        auto model = MLModel::load(compiled, configuration);
        removeTemporary();
        return model;
    } catch (...) {
        removeTemporary();
        throw;
    }
}

SharedModelPtr loadShared(const fs::path &directory, const std::string &compiledName,
                          const std::string &packageName, const MLModelConfiguration &configuration) {
    if (sharedFileExists(directory / compiledName))
        return MLModel::load(directory / compiledName, configuration);
    if (sharedFileExists(directory / packageName))
        return loadSharedPackage(directory / packageName, configuration);
    throw ASRError::processingFailed("Neither " + compiledName + " nor " + packageName + " found in " +
                                     directory.string());
}

bool sharedModelPresent(const fs::path &directory, const std::string &stem) {
    return sharedFileExists(directory / (stem + ".mlmodelc")) ||
           sharedFileExists(directory / (stem + ".mlpackage"));
}

SharedModelPtr loadOptionalShared(const fs::path &directory, const std::string &stem,
                                  const MLModelConfiguration &configuration, const AppLogger &logger) {
    const std::string compiled = stem + ".mlmodelc";
    if (sharedFileExists(directory / compiled)) {
        auto model = MLModel::load(directory / compiled, configuration);
        logger.info("Loaded shared " + compiled);
        return model;
    }
    const std::string package = stem + ".mlpackage";
    if (sharedFileExists(directory / package)) {
        auto model = loadSharedPackage(directory / package, configuration);
        logger.info("Compiled + loaded shared " + package);
        return model;
    }
    return nullptr;
}

} // namespace

std::shared_ptr<const SharedNemotronMultilingualModels>
StreamingNemotronMultilingualAsrManager::preloadShared(const fs::path &directory,
                                                       std::optional<MLModelConfiguration> configuration) {
    const AppLogger logger("NemotronMultilingualStreaming");
    const MLModelConfiguration base = configuration ? *configuration : defaultMLConfiguration();
    logger.info("Preloading shared Nemotron multilingual models from " + directory.string() + "...");

    const fs::path metadataPath = directory / "metadata.json";
    if (!sharedFileExists(metadataPath))
        throw ASRError::processingFailed("metadata.json not found at " + metadataPath.string() + ".");
    auto shared = std::make_shared<SharedNemotronMultilingualModels>();
    shared->config = NemotronMultilingualStreamingConfig::fromFile(metadataPath);
    // Attached managers keep these in 32-bit fields: a folder they would wrap is refused here.
    nemotron_metadata::requireInt32(shared->config.blankIdx, "blank_idx");
    nemotron_metadata::requireInt32(shared->config.defaultPromptId, "default_prompt_id");
    shared->config.checkUsable();
    logger.info("Loaded multilingual config: " + std::to_string(shared->config.chunkMs) +
                "ms chunks, vocab=" + std::to_string(shared->config.vocabSize) + ", " +
                std::to_string(shared->config.numPrompts) + " prompts");

    shared->encoder = loadShared(directory, "encoder.mlmodelc", "encoder.mlpackage", base);
    // The runtime always supports model state; each manager makes its own when it attaches.
    shared->encoderIsStateful = !shared->encoder->modelDescription().stateDescriptionsByName.empty();
    if (shared->encoderIsStateful)
        logger.info("Encoder has MLState — per-stream state will be allocated on consumer init");

    shared->decoder = loadOptionalShared(directory, "decoder", base, logger);
    shared->joint = loadOptionalShared(directory, "joint", base, logger);
    // One fused model at most: the first one present.
    if (sharedModelPresent(directory, "decoder_joint_argmax"))
        shared->decoderJointArgmax = loadOptionalShared(directory, "decoder_joint_argmax", base, logger);
    else if (sharedModelPresent(directory, "decoder_joint_noencproj"))
        shared->decoderJointNoEncProj =
            loadOptionalShared(directory, "decoder_joint_noencproj", base, logger);
    else if (sharedModelPresent(directory, "decoder_joint"))
        shared->decoderJoint = loadOptionalShared(directory, "decoder_joint", base, logger);
    const MLModelConfiguration batchedConfiguration =
        computeUnitOverride("DUZEZOREDUZU_JOINT_BATCHED_CU", base, logger);
    shared->jointNoEncProjBatched =
        loadOptionalShared(directory, "joint_noencproj_batched", batchedConfiguration, logger);

    const bool fused = shared->decoderJoint || shared->decoderJointNoEncProj || shared->decoderJointArgmax;
    const bool bare = shared->decoder && shared->joint;
    if (!fused && !bare)
        throw ASRError::processingFailed(
            "No decode path in " + directory.string() +
            ": provide a fused decoder_joint (B1/B3) or both bare decoder.mlmodelc + "
            "joint.mlmodelc.");
    if (shared->jointNoEncProjBatched && !bare)
        throw ASRError::processingFailed(
            "Smart-spec asset joint_noencproj_batched present but bare decoder/joint "
            "missing — K=4 needs both. Either add them or remove the smart-spec asset.");
    if (!shared->decoder && !shared->joint)
        logger.info("Lean B1 ship: bare decoder/joint omitted; using fused decode path only.");

    nemotron_metadata::requireModelsTakeGeometry(shared->config.geometry(), *shared->encoder,
                                                 {shared->decoder.get(), shared->decoderJoint.get(),
                                                  shared->decoderJointArgmax.get(),
                                                  shared->decoderJointNoEncProj.get()},
                                                 {shared->joint.get()});
    shared->tokenizer = std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json",
                                                                              shared->config.langTagTokenIds);
    shared->mlConfiguration = base;
    logger.info("Shared models preload complete — ready for N consumers");
    return shared;
}

void StreamingNemotronMultilingualAsrManager::loadFromShared(const SharedNemotronMultilingualModels &shared) {
    std::lock_guard operation(operationMutex);
    // A holder built by hand rather than by preloadShared gets the same 32-bit test, before anything changes.
    const std::int32_t blank = nemotron_metadata::requireInt32(shared.config.blankIdx, "blank_idx");
    const std::int32_t prompt =
        nemotron_metadata::requireInt32(shared.config.defaultPromptId, "default_prompt_id");
    shared.config.checkUsable();
    if (shared.encoder)
        nemotron_metadata::requireModelsTakeGeometry(shared.config.geometry(), *shared.encoder,
                                                     {shared.decoder.get(), shared.decoderJoint.get(),
                                                      shared.decoderJointArgmax.get(),
                                                      shared.decoderJointNoEncProj.get()},
                                                     {shared.joint.get()});
    // An attach starts from nothing: no model, bias or folder of an earlier load stays beside the shared set
    // (a custom vocabulary would otherwise load the earlier folder's decoder_joint).
    releaseModelSet();
    interruptOpenStream("loadFromShared");
    {
        std::lock_guard lock(stateMutex);
        mlConfiguration_ = shared.mlConfiguration;
        config_ = shared.config;
        currentPromptId = prompt;
    }
    lastToken = blank;

    try {
        // Per manager: the extractors' engines hold work buffers.
        melExtractor = NemotronMelExtractor::make(static_cast<int>(shared.config.melFeatures));
        prefetchMelExtractor = NemotronMelExtractor::make(static_cast<int>(shared.config.melFeatures));

        encoder = shared.encoder;
        decoder = shared.decoder;
        joint = shared.joint;
        decoderJoint = shared.decoderJoint;
        decoderJointArgmax = shared.decoderJointArgmax;
        decoderJointNoEncProj = shared.decoderJointNoEncProj;
        jointNoEncProjBatched = shared.jointNoEncProjBatched;
        {
            std::lock_guard lock(stateMutex);
            tokenizer = shared.tokenizer;
        }

        if (const auto width = batchedJointWidth())
            jointNoEncProjBatchedK = *width;
        encoderState = encoder && shared.encoderIsStateful ? encoder->makeState() : nullptr;
        // Each manager's own options, so no two managers write into one output buffer.
        settleModelSet();
    } catch (...) {
        abandonPartialLoad();
        throw;
    }
    logger.info("Nemotron multilingual manager initialized from shared models (" +
                std::to_string(shared.config.chunkMs) + "ms chunks).");
}

} // namespace DuzezorEduzu
