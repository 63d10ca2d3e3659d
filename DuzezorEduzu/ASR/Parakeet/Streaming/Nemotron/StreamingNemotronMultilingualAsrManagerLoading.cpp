#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronEnvironment.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <cstdlib>
#include <limits>
#include <system_error>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

// The blank id and the default prompt reach the models as 32-bit integers; a wider value is refused.
std::int32_t multilingualMetadataInt32(std::int64_t value, const std::string &key) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("metadata.json: " + key + " " + std::to_string(value) +
                                         " does not fit a 32-bit integer");
    return static_cast<std::int32_t>(value);
}

} // namespace

void StreamingNemotronMultilingualAsrManager::loadModels(const fs::path &directory) {
    std::lock_guard operation(operationMutex);
    logger.info("Loading Nemotron multilingual CoreML models from " + directory.string() + "...");
    modelDirectory = directory;

    const fs::path metadataPath = directory / "metadata.json";
    std::error_code ec;
    if (!fs::exists(metadataPath, ec))
        throw ASRError::processingFailed("metadata.json not found at " + metadataPath.string() +
                                         ". The multilingual variant requires it for prompt_dictionary and "
                                         "lang_tag_token_ids.");
    const auto loaded = NemotronMultilingualStreamingConfig::fromFile(metadataPath);
    const std::int32_t blank = multilingualMetadataInt32(loaded.blankIdx, "blank_idx");
    const std::int32_t prompt = multilingualMetadataInt32(loaded.defaultPromptId, "default_prompt_id");
    {
        std::lock_guard lock(stateMutex);
        config_ = loaded;
        currentPromptId = prompt;
    }
    lastToken = blank;
    logger.info("Loaded multilingual config: " + std::to_string(loaded.chunkMs) + "ms chunks, vocab=" +
                std::to_string(loaded.vocabSize) + ", " + std::to_string(loaded.numPrompts) +
                " prompts, default=" + std::to_string(loaded.defaultPromptId));

    // Two extractors with engines of their own: the prefetch runs beside the current chunk.
    melExtractor = NemotronMelExtractor::make(static_cast<int>(loaded.melFeatures));
    prefetchMelExtractor = NemotronMelExtractor::make(static_cast<int>(loaded.melFeatures));

    const auto base = mlConfiguration();
    const fs::path encoderBundle = locateModelBundle(directory, "encoder.mlmodelc", "encoder.mlpackage");
    encoder = MLModel::load(encoderBundle, computeUnitOverride("DUZEZOREDUZU_ENCODER_CU", base, logger));
    // The runtime always supports model state, so no system version gates this.
    // A state left by an earlier stateful encoder would put a stateless one into stateful mode.
    encoderState.reset();
    if (!encoder->modelDescription().stateDescriptionsByName.empty()) {
        encoderState = encoder->makeState();
        logger.info("Loaded stateful encoder (MLState cache) — using ANE-resident cache path");
    }

    loadOptionalModel(directory, "decoder", decoder, "DUZEZOREDUZU_DECODER_CU", "");
    loadOptionalModel(directory, "joint", joint, "DUZEZOREDUZU_JOINT_CU", "");
    loadOptionalModel(directory, "decoder_joint_argmax", decoderJointArgmax, "DUZEZOREDUZU_DECODERJOINT_CU",
                      "Loaded decoder_joint_argmax — using triple-fusion inner-loop path");
    loadOptionalModel(directory, "decoder_joint_noencproj", decoderJointNoEncProj, std::nullopt,
                      "Loaded decoder_joint_noencproj — using B3+B1 inner-loop path");
    if (!decoderJointArgmax && !decoderJointNoEncProj)
        loadOptionalModel(directory, "decoder_joint", decoderJoint, std::nullopt,
                          "Loaded decoder_joint — using merged inner-loop path");
    loadOptionalModel(directory, "joint_noencproj_batched", jointNoEncProjBatched, "DUZEZOREDUZU_JOINT_BATCHED_CU",
                      "Loaded joint_noencproj_batched — smart speculative-blank path available");

    if (jointNoEncProjBatched) {
        const auto &inputs = jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
        if (const auto found = inputs.find("encoder_proj");
            found != inputs.end() && found->second.multiArrayConstraint) {
            const auto &shape = found->second.multiArrayConstraint->shape;
            if (shape.size() > 1 && shape[1] >= 1) {
                jointNoEncProjBatchedK = shape[1];
                logger.info("Smart-spec K = " + std::to_string(shape[1]) +
                            " (from joint_noencproj_batched encoder_proj input shape)");
            }
        }
    }
    logSmartSpeculativeStatus();

    auto vocabulary = std::make_shared<const NemotronMultilingualTokenizer>(directory / "tokenizer.json",
                                                                            loaded.langTagTokenIds);
    {
        std::lock_guard lock(stateMutex);
        tokenizer = std::move(vocabulary);
    }
    rebuildVocabularyBias();
    resetStates();

    encoderPredictionOptions = makePredictionOptions(encoder);
    decoderPredictionOptions = makePredictionOptions(decoder);
    jointPredictionOptions = makePredictionOptions(joint);
    decoderJointPredictionOptions = makePredictionOptions(decoderJoint);
    decoderJointArgmaxPredictionOptions = makePredictionOptions(decoderJointArgmax);
    decoderJointNoEncProjPredictionOptions = makePredictionOptions(decoderJointNoEncProj);
    jointNoEncProjBatchedPredictionOptions = makePredictionOptions(jointNoEncProjBatched);
    makeStepBuffers();

    warmupModels();
    logger.info("Nemotron multilingual models loaded successfully (" + std::to_string(loaded.chunkMs) +
                "ms chunks).");
}

void StreamingNemotronMultilingualAsrManager::loadOptionalModel(const fs::path &folder, const std::string &stem,
                                                                ModelPtr &field,
                                                                const std::optional<std::string> &overrideName,
                                                                const std::string &loadedLine) {
    const auto bundle = locateOptionalModelBundle(folder, stem + ".mlmodelc", stem + ".mlpackage");
    if (!bundle)
        return;
    const auto base = mlConfiguration();
    field = MLModel::load(*bundle, overrideName ? computeUnitOverride(*overrideName, base, logger) : base);
    if (!loadedLine.empty())
        logger.info(loadedLine);
}

void StreamingNemotronMultilingualAsrManager::logSmartSpeculativeStatus() const {
    const auto raw = NemotronEnvironment::value("DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE");
    if (NemotronEnvironment::switchedOff("DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE")) {
        logger.info("Smart-spec: explicitly disabled via DUZEZOREDUZU_ENABLE_SMART_SPECULATIVE=" + *raw);
        return;
    }
    if (!jointNoEncProjBatched) {
        const std::string line =
            "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
        // Asked for explicitly, a missing asset is worth a warning.
        if (raw)
            logger.warning(line);
        else
            logger.info(line);
        return;
    }
    logger.info("Smart-spec: enabled (default-on; assets present; K=" + std::to_string(jointNoEncProjBatchedK) + ")");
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
