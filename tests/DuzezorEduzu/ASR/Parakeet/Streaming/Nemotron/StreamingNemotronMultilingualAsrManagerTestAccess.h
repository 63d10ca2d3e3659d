#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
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
        m.rescueSpanAudio = {0.5f};
        m.blankRescueCount_ = 2;
        m.detectedBlankSpanCount_ = 3;
    }
    static std::int64_t processedChunks(const Manager &m) { return m.processedChunks; }
    static std::int64_t absoluteFrameBase(const Manager &m) { return m.absoluteFrameBase; }
    static std::size_t tokenCount(const Manager &m) { return m.accumulatedTokenIds.size(); }
    static std::int64_t lastFinishTokenCount(const Manager &m) { return m.lastFinishTokenCount; }
    static bool rescueSpanOpen(const Manager &m) { return m.rescueSpanOpen || !m.rescueSpanAudio.empty(); }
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
    // The chunk pipeline, as an operation: its partial text reaches the callback once the lock is free.
    static void processChunk(Manager &m, std::span<const float> samples,
                             std::optional<std::span<const float>> next = std::nullopt) {
        m.partialDelivery.runThenDeliver(m.operationMutex, [&] { m.processChunk(samples, next); });
    }
    static bool lastChunkConsumed(const Manager &m) { return m.lastChunkConsumed; }
    static std::vector<int> tokenIds(const Manager &m) {
        std::lock_guard lock(m.stateMutex);
        return m.accumulatedTokenIds;
    }
    static std::vector<TokenTiming> tokenTimings(const Manager &m) {
        std::lock_guard lock(m.stateMutex);
        return m.accumulatedTokenTimings;
    }
    static void setAbsoluteFrameBase(Manager &m, std::int64_t base) { m.absoluteFrameBase = base; }
    static std::int64_t vadConsecutiveLowChunks(const Manager &m) { return m.vadConsecutiveLowChunks; }
    static Manager::ArrayPtr melCache(const Manager &m) { return m.melCache; }
    static Manager::ArrayPtr prefetchedEncoded(const Manager &m) { return m.prefetchedEncoded; }
    static void plantPrefetched(Manager &m, Manager::ArrayPtr encoded, Manager::ArrayPtr encoderProj) {
        m.prefetchedEncoded = std::move(encoded);
        m.prefetchedEncoderProj = std::move(encoderProj);
    }
    static Manager::ArrayPtr encProjBatchReusable(const Manager &m) { return m.encProjBatchReusable; }
    static void setBatchedK(Manager &m, std::int64_t k) { m.jointNoEncProjBatchedK = k; }
    static void setStepModels(Manager &m, const Models &models, Manager::ModelPtr decoderJointNoEncProj) {
        m.decoder = models.decoder;
        m.joint = models.joint;
        m.decoderJoint = models.decoderJoint;
        m.decoderJointArgmax = models.decoderJointArgmax;
        m.jointNoEncProjBatched = models.jointNoEncProjBatched;
        m.decoderJointNoEncProj = std::move(decoderJointNoEncProj);
    }
    // A planted batched joint of another K must not write into the old model's output backings.
    static void dropBatchedOptions(Manager &m) { m.jointNoEncProjBatchedPredictionOptions = nullptr; }
    static void setEncoderStepBuf(Manager &m, Manager::ArrayPtr buffer) { m.encoderStepBuf = std::move(buffer); }
    static void setEncoderProjStepBuf(Manager &m, Manager::ArrayPtr buffer) {
        m.encoderProjStepBuf = std::move(buffer);
    }
    // The array helpers, on the manager's configuration and mel cache where they read them.
    static Manager::ArrayPtr prependMelCache(Manager &m, const platform::coreml::MLMultiArray &mel) {
        return m.prependMelCache(mel);
    }
    static void setMelCache(Manager &m, Manager::ArrayPtr cache) { m.melCache = std::move(cache); }
    static Manager::ArrayPtr extractMelCache(Manager &m, const platform::coreml::MLMultiArray &mel) {
        return m.extractMelCache(mel);
    }
    static Manager::ArrayPtr prependMelCachePure(const Manager::ArrayPtr &cache,
                                                 const platform::coreml::MLMultiArray &mel, std::int64_t total,
                                                 std::int64_t features, std::int64_t preEncode) {
        return Manager::prependMelCachePure(cache, mel, total, features, preEncode);
    }
    static Manager::ArrayPtr extractMelCachePure(const platform::coreml::MLMultiArray &mel, std::int64_t features,
                                                 std::int64_t preEncode) {
        return Manager::extractMelCachePure(mel, features, preEncode);
    }
    static Manager::ArrayPtr sliceDecoderOutput(const platform::coreml::MLMultiArray &out) {
        return Manager::sliceDecoderOutput(out);
    }
    static void fillEncoderStep(platform::coreml::MLMultiArray &into, const platform::coreml::MLMultiArray &from,
                                std::int64_t t) {
        Manager::fillEncoderStep(into, from, t);
    }
    static Manager::ArrayPtr extractEncoderStep(const platform::coreml::MLMultiArray &from, std::int64_t t) {
        return Manager::extractEncoderStep(from, t);
    }
    static void fillEncoderProjStep(platform::coreml::MLMultiArray &into,
                                    const platform::coreml::MLMultiArray &from, std::int64_t t) {
        Manager::fillEncoderProjStep(into, from, t);
    }
    static Manager::ArrayPtr extractEncoderProjStep(const platform::coreml::MLMultiArray &from, std::int64_t t) {
        return Manager::extractEncoderProjStep(from, t);
    }
    static std::optional<std::string> tokenizerPiece(const Manager &m, std::int64_t id) {
        return Manager::tokenizerPiece(id, *m.tokenizer);
    }
};

} // namespace DuzezorEduzu
