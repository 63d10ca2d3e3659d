#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronDeclaredShape.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronEnvironment.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <cstdlib>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path &directory) {
    std::lock_guard operation(operationMutex);
    logger.info("Loading Nemotron multilingual CoreML models from " + directory.string() + "...");
    // A load starts from nothing: what the folder lacks is absent, not kept from an earlier folder.
    releaseModelSet();
    interruptOpenStream("loadModels");
    modelDirectory = directory;

    const fs::path metadataPath = directory / "metadata.json";
    std::error_code ec;
    if (!fs::exists(metadataPath, ec))
        throw ASRError::processingFailed("metadata.json not found at " + metadataPath.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    const auto loaded = NemotronMultilingualStreamingConfig::fromFile(metadataPath);
    const std::int32_t blank = nemotron_metadata::requireInt32(loaded.blankIdx, "blank_idx");
    const std::int32_t prompt = nemotron_metadata::requireInt32(loaded.defaultPromptId, "default_prompt_id");
    loaded.checkUsable();
    {
        std::lock_guard lock(stateMutex);
        config_ = loaded;
        currentPromptId = prompt;
    }
    lastToken = blank;
    try {
        logger.info("Loaded multilingual config: " + std::to_string(loaded.chunkMs) + "ms chunks, vocab=" +
                    std::to_string(loaded.vocabSize) + ", " + std::to_string(loaded.numPrompts) +
                    " prompts, default=" + std::to_string(loaded.defaultPromptId));

        const auto base = mlConfiguration();
        encoder = loadModelBundle(directory, "encoder.mlmodelc", "encoder.mlpackage",
                                  computeUnitOverride("DUZEZOREDUZU_ENCODER_CU", base, logger));
        // The runtime always supports model state, so no system version gates this.
        // A state left by an earlier stateful encoder would put a stateless one into stateful mode.
        encoderState.reset();
        if (!encoder->modelDescription().stateDescriptionsByName.empty()) {
            encoderState = encoder->makeState();
            logger.info("Loaded stateful encoder (MLState cache) — using ANE-resident cache path");
        }

        loadOptionalModel(directory, "decoder", decoder, "DUZEZOREDUZU_DECODER_CU", "");
        loadOptionalModel(directory, "joint", joint, "DUZEZOREDUZU_JOINT_CU", "");
        loadOptionalModel(directory, "decoder_joint_argmax", decoderJointArgmax,
                          "DUZEZOREDUZU_DECODERJOINT_CU",
                          "Loaded decoder_joint_argmax — using triple-fusion inner-loop path");
        loadOptionalModel(directory, "decoder_joint_noencproj", decoderJointNoEncProj, std::nullopt,
                          "Loaded decoder_joint_noencproj — using B3+B1 inner-loop path");
        if (!decoderJointArgmax && !decoderJointNoEncProj)
            loadOptionalModel(directory, "decoder_joint", decoderJoint, std::nullopt,
                              "Loaded decoder_joint — using merged inner-loop path");
        loadOptionalModel(directory, "joint_noencproj_batched", jointNoEncProjBatched,
                          "DUZEZOREDUZU_JOINT_BATCHED_CU",
                          "Loaded joint_noencproj_batched — smart speculative-blank path available");

        if (const auto width = batchedJointWidth()) {
            jointNoEncProjBatchedK = *width;
            logger.info("Smart-spec K = " + std::to_string(*width) +
                        " (from joint_noencproj_batched encoder_proj input shape)");
        }
        logSmartSpeculativeStatus();

        nemotron_metadata::requireModelsTakeGeometry(
            loaded.geometry(), *encoder,
            {decoder.get(), decoderJoint.get(), decoderJointArgmax.get(), decoderJointNoEncProj.get()},
            {joint.get()});
        // Two extractors with engines of their own: the prefetch runs beside the current chunk. Made only
        // now that the encoder takes mel_features bins.
        melExtractor = NemotronMelExtractor::make(static_cast<int>(loaded.melFeatures));
        prefetchMelExtractor = NemotronMelExtractor::make(static_cast<int>(loaded.melFeatures));

        auto vocabulary = std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json",
                                                                                loaded.langTagTokenIds);
        {
            std::lock_guard lock(stateMutex);
            tokenizer = std::move(vocabulary);
        }
        settleModelSet();

        warmupModels();
        logger.info("Nemotron multilingual models loaded successfully (" + std::to_string(loaded.chunkMs) +
                    "ms chunks).");
    } catch (...) {
        abandonPartialLoad();
        throw;
    }
}

void StreamingNemotronMultilingualAsrManager::settleModelSet() {
    {
        // The language stored before the load steers the new set; a bare prompt id does not survive.
        std::lock_guard lock(stateMutex);
        if (currentLanguageCode)
            currentPromptId = storedLanguagePromptId();
    }
    rebuildVocabularyBias();
    resetStates();
    makeAllPredictionOptions();
    makeStepBuffers();
    if (forcedPrefixEnabled())
        applyForcedPrefixLogged();
}

void StreamingNemotronMultilingualAsrManager::abandonPartialLoad() {
    // Half a load (new models beside the earlier tokenizer, caches or decoder state) must not decode.
    encoder.reset();
    encoderState.reset();
}

void StreamingNemotronMultilingualAsrManager::loadOptionalModel(
    const fs::path &folder, const std::string &stem, ModelPtr &field,
    const std::optional<std::string> &overrideName, const std::string &loadedLine) {
    if (!modelBundlePresent(folder, stem))
        return;
    const auto base = mlConfiguration();
    field = loadModelBundle(folder, stem + ".mlmodelc", stem + ".mlpackage",
                            overrideName ? computeUnitOverride(*overrideName, base, logger) : base);
    if (!loadedLine.empty())
        logger.info(loadedLine);
}

std::optional<std::int64_t> StreamingNemotronMultilingualAsrManager::batchedJointWidth() const {
    if (!jointNoEncProjBatched)
        return std::nullopt;
    const auto &inputs = jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("encoder_proj");
    if (found == inputs.end() || !found->second.multiArrayConstraint)
        return std::nullopt;
    const auto &shape = found->second.multiArrayConstraint->shape;
    if (shape.size() < 2 || shape[1] < 1)
        return std::nullopt;
    return shape[1];
}

void StreamingNemotronMultilingualAsrManager::makeAllPredictionOptions() {
    encoderPredictionOptions = makePredictionOptions(encoder);
    decoderPredictionOptions = makePredictionOptions(decoder);
    jointPredictionOptions = makePredictionOptions(joint);
    decoderJointPredictionOptions = makePredictionOptions(decoderJoint);
    decoderJointArgmaxPredictionOptions = makePredictionOptions(decoderJointArgmax);
    decoderJointNoEncProjPredictionOptions = makePredictionOptions(decoderJointNoEncProj);
    jointNoEncProjBatchedPredictionOptions = makePredictionOptions(jointNoEncProjBatched);
}

void StreamingNemotronMultilingualAsrManager::logSmartSpeculativeStatus() const {
    const auto raw = NemotronEnvironment::value("DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE");
    if (NemotronEnvironment::switchedOff("DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE")) {
        logger.info("Smart-spec: explicitly disabled via DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE=" + *raw);
        return;
    }
    if (!jointNoEncProjBatched) {
        const std::string line = "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling "
                                 "back to legacy inner loop";
        // Asked for explicitly, a missing asset is worth a warning.
        if (raw)
            logger.warning(line);
        else
            logger.info(line);
        return;
    }
    logger.info(
        "Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK) + ")");
}

void StreamingNemotronMultilingualAsrManager::makeStepBuffers() {
    const auto makeArray = [](std::vector<std::int64_t> shape, MLMultiArrayDataType type) -> ArrayPtr {
        try {
            return std::make_shared<MLMultiArray>(std::move(shape), type);
        } catch (...) {
            return nullptr;
        }
    };
    encoderStepBuf = makeArray({1, config().encoderDim, 1}, MLMultiArrayDataType::Float32);
    // The projected width is 640 in every model of this family.
    encoderProjStepBuf = makeArray({1, 1, 640}, MLMultiArrayDataType::Float32);
    if (auto token = makeArray({1, 1}, MLMultiArrayDataType::Int32))
        tokenInputBuf = std::move(token);
    if (auto length = makeArray({1}, MLMultiArrayDataType::Int32)) {
        length->dataPointer<std::int32_t>()[0] = 1;
        tokenLenBuf = std::move(length);
    }
}

} // namespace DuzezorEduzu
