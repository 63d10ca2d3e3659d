#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Reads and plants the actor's own fields, as its pipeline and loader would.
struct StreamingNemotronMultilingualAsrManagerTestAccess {
    using Manager = StreamingNemotronMultilingualAsrManager;
    static void setConfig(Manager &m, NemotronMultilingualStreamingConfig config) { m.config_ = std::move(config); }
    static void setTokenizer(Manager &m, std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer) {
        m.tokenizer = std::move(tokenizer);
    }
    static void setDecoder(Manager &m, Manager::ModelPtr decoder) { m.decoder = std::move(decoder); }
    struct Models {
        Manager::ModelPtr encoder = nullptr;
        Manager::ModelPtr decoder = nullptr;
        Manager::ModelPtr joint = nullptr;
        Manager::ModelPtr decoderJoint = nullptr;
        Manager::ModelPtr decoderJointArgmax = nullptr;
        Manager::ModelPtr jointNoEncProjBatched = nullptr;
    };
    static void setModels(Manager &m, const Models &models) {
        m.encoder = models.encoder;
        m.decoder = models.decoder;
        m.joint = models.joint;
        m.decoderJoint = models.decoderJoint;
        m.decoderJointArgmax = models.decoderJointArgmax;
        m.jointNoEncProjBatched = models.jointNoEncProjBatched;
    }
    static void warmup(Manager &m) { m.warmupModels(); }
    static Manager::ArrayPtr cacheChannel(const Manager &m) { return m.cacheChannel; }
    static Manager::ArrayPtr cacheTime(const Manager &m) { return m.cacheTime; }
    static Manager::ArrayPtr cacheLen(const Manager &m) { return m.cacheLen; }
    static Manager::ArrayPtr hState(const Manager &m) { return m.hState; }
    static Manager::ArrayPtr cState(const Manager &m) { return m.cState; }
    static std::int32_t lastToken(const Manager &m) { return m.lastToken; }
    static bool hasEncoderState(const Manager &m) { return m.encoderState != nullptr; }
    static bool isReady(const Manager &m) { return m.isReady(); }
    static void dirtyStream(Manager &m) {
        m.accumulatedTokenIds = {5, 6};
        m.processedChunks = 3;
        m.absoluteFrameBase = 42;
        m.firstDetectedLanguage = "de";
        m.lastFinishTokenCount = 9;
        m.chunkCount_ = 4;
        m.rescueSpanOpen = true;
        m.rescueFrameCursor = 11;
        m.rescueSpanAudio = {0.5f};
        m.blankRescueCount_ = 2;
        m.detectedBlankSpanCount_ = 3;
    }
    static std::int64_t processedChunks(const Manager &m) { return m.processedChunks; }
    static std::int64_t absoluteFrameBase(const Manager &m) { return m.absoluteFrameBase; }
    static std::size_t tokenCount(const Manager &m) { return m.accumulatedTokenIds.size(); }
    static std::int64_t lastFinishTokenCount(const Manager &m) { return m.lastFinishTokenCount; }
    static bool rescueSpanOpen(const Manager &m) { return m.rescueSpanOpen || !m.rescueSpanAudio.empty() || m.rescueFrameCursor != 0; }
    // Loading and the vocabulary bias.
    static std::optional<std::filesystem::path> modelDirectory(const Manager &m) { return m.modelDirectory; }
    static Manager::ModelPtr encoder(const Manager &m) { return m.encoder; }
    static Manager::ModelPtr decoder(const Manager &m) { return m.decoder; }
    static Manager::ModelPtr joint(const Manager &m) { return m.joint; }
    static Manager::ModelPtr decoderJoint(const Manager &m) { return m.decoderJoint; }
    static Manager::ModelPtr decoderJointArgmax(const Manager &m) { return m.decoderJointArgmax; }
    static Manager::ModelPtr decoderJointNoEncProj(const Manager &m) { return m.decoderJointNoEncProj; }
    static Manager::ModelPtr jointNoEncProjBatched(const Manager &m) { return m.jointNoEncProjBatched; }
    static std::int64_t batchedK(const Manager &m) { return m.jointNoEncProjBatchedK; }
    static bool hasTokenizer(const Manager &m) { return m.tokenizer != nullptr; }
    static bool hasMelExtractors(const Manager &m) { return m.melExtractor && m.prefetchMelExtractor; }
    static std::vector<Manager::OptionsPtr> predictionOptions(const Manager &m) {
        return {m.encoderPredictionOptions,       m.decoderPredictionOptions,
                m.jointPredictionOptions,         m.decoderJointPredictionOptions,
                m.decoderJointArgmaxPredictionOptions, m.decoderJointNoEncProjPredictionOptions,
                m.jointNoEncProjBatchedPredictionOptions};
    }
    static std::vector<Manager::ArrayPtr> stepBuffers(const Manager &m) {
        return {m.encoderStepBuf, m.encoderProjStepBuf, m.tokenInputBuf, m.tokenLenBuf};
    }
    static void setBundleMove(Manager &m, Manager::BundleMove move) { m.bundleMove = std::move(move); }
    static std::filesystem::path locate(Manager &m, const std::filesystem::path &folder, const std::string &stem) {
        return m.locateModelBundle(folder, stem + ".mlmodelc", stem + ".mlpackage");
    }
    static NemotronVocabularyBias *bias(const Manager &m) { return m.vocabularyBias.get(); }
    static std::int64_t selectToken(Manager &m, const platform::coreml::MLMultiArray &logits) {
        std::lock_guard operation(m.operationMutex);
        return m.selectToken(logits);
    }
};

} // namespace DuzezorEduzu
