#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"

#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace DuzezorEduzu {

using platform::coreml::MLFeatureProvider;
using platform::coreml::MLPredictionOptions;

namespace {

constexpr int maxDecoderCap = 4096;

// Settings the decoder and the audio path size or step by. A negative duration bin would walk the decoder
// back before its first frame; a rate of 0 or less sizes nothing; a NaN gap length compares false with
// every gap; a token cap below 1 would end every decoder call before its first token, an empty text
// reported as success.
ASRConfig checkedAsrConfig(ASRConfig config) {
    const platform::sys::NumberCheck check("ASRConfig");
    check.positive(config.sampleRate, "sampleRate");
    // Audio is converted to this rate and handed to models that take 16 kHz.
    if (config.sampleRate != 16000)
        check.refuse("sampleRate", std::to_string(config.sampleRate), "16000: the models take 16000 Hz audio");
    check.atLeast(config.tdtConfig.maxTokensPerChunk, 1, "tdtConfig.maxTokensPerChunk");
    // Each counts model calls for one window: the per-frame cap is also the number of the last chunk's
    // extra steps, which a model that never answers blank runs to the end. A window's 188 frames at 10
    // tokens a frame carry 1880 tokens; 4096 leaves room above that and bounds what one call can cost.
    check.atMost(config.tdtConfig.maxTokensPerChunk, maxDecoderCap, "tdtConfig.maxTokensPerChunk");
    check.atMost(config.tdtConfig.maxSymbolsPerStep, maxDecoderCap, "tdtConfig.maxSymbolsPerStep");
    for (std::size_t i = 0; i < config.tdtConfig.durationBins.size(); ++i)
        check.atLeast(config.tdtConfig.durationBins[i], 0,
                      "tdtConfig.durationBins[" + std::to_string(i) + "]");
    if (std::isnan(config.seamGapRepairMinGapSeconds))
        check.refuse("seamGapRepairMinGapSeconds", "nan", "a number of seconds");
    return config;
}

} // namespace

AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : logger_(AppLogger::defaultSubsystem(), "ASR"), config_(checkedAsrConfig(std::move(config))),
      punctuationTokenIds_(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end()) {
    if (models)
        adopt(*models);
    // Both are quick and never fail, so they run here rather than on tasks that could outlive the manager.
    sharedMLArrayCache().prewarm({
        {{1, ASRConstants::maxModelSamples}, MLMultiArrayDataType::Float32},
        {{1}, MLMultiArrayDataType::Int32},
        {{2, 1, ASRConstants::decoderHiddenSize}, MLMultiArrayDataType::Float32},
    });
    progressEmitter_.ensureSession();
}

void AsrManager::adopt(const AsrModels &models) {
    asrModels_ = models;
    preprocessorModel_ = models.preprocessor();
    encoderModel_ = models.encoder();
    decoderModel_ = models.decoder();
    jointModel_ = models.joint();
    vocabulary_ = models.vocabulary();
    punctuationTokenIds_ = ASRConstants::punctuationTokenIds(vocabulary_);
}

AsrManager::MLModelPtr AsrManager::preprocessorModel() const {
    std::lock_guard lock(mutex_);
    return preprocessorModel_;
}
void AsrManager::setPreprocessorModel(MLModelPtr model) {
    std::lock_guard lock(mutex_);
    preprocessorModel_ = std::move(model);
}
AsrManager::MLModelPtr AsrManager::encoderModel() const {
    std::lock_guard lock(mutex_);
    return encoderModel_;
}
void AsrManager::setEncoderModel(MLModelPtr model) {
    std::lock_guard lock(mutex_);
    encoderModel_ = std::move(model);
}
AsrManager::MLModelPtr AsrManager::decoderModel() const {
    std::lock_guard lock(mutex_);
    return decoderModel_;
}
void AsrManager::setDecoderModel(MLModelPtr model) {
    std::lock_guard lock(mutex_);
    decoderModel_ = std::move(model);
}
AsrManager::MLModelPtr AsrManager::jointModel() const {
    std::lock_guard lock(mutex_);
    return jointModel_;
}
void AsrManager::setJointModel(MLModelPtr model) {
    std::lock_guard lock(mutex_);
    jointModel_ = std::move(model);
}
std::optional<AsrModels> AsrManager::asrModels() const {
    std::lock_guard lock(mutex_);
    return asrModels_;
}
void AsrManager::setAsrModels(std::optional<AsrModels> models) {
    std::lock_guard lock(mutex_);
    asrModels_ = std::move(models);
}
Vocabulary AsrManager::vocabulary() const {
    std::lock_guard lock(mutex_);
    return vocabulary_;
}
void AsrManager::setVocabulary(Vocabulary vocabulary) {
    std::lock_guard lock(mutex_);
    vocabulary_ = std::move(vocabulary);
}
std::set<int> AsrManager::punctuationTokenIds() const {
    std::lock_guard lock(mutex_);
    return punctuationTokenIds_;
}
void AsrManager::setPunctuationTokenIds(std::set<int> ids) {
    std::lock_guard lock(mutex_);
    punctuationTokenIds_ = std::move(ids);
}

std::shared_ptr<MLPredictionOptions> AsrManager::predictionOptions() {
    std::lock_guard lock(mutex_);
    if (!predictionOptions_) {
        predictionOptions_ = std::make_shared<MLPredictionOptions>();
        predictionOptions_->outputBackings = {}; // outputs are allocated by the model
    }
    return predictionOptions_;
}
void AsrManager::setPredictionOptions(std::shared_ptr<MLPredictionOptions> options) {
    std::lock_guard lock(mutex_);
    predictionOptions_ = std::move(options);
}

int AsrManager::decoderLayerCount() const {
    std::lock_guard lock(mutex_);
    return asrModels_ ? decoderLayers(asrModels_->version()) : 2;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
    std::lock_guard lock(mutex_);
    if (!asrModels_)
        return std::nullopt;
    return asrModels_->version();
}

bool AsrManager::melChunkContext() const {
    if (config_.melChunkContextOverride)
        return *config_.melChunkContextOverride;
    std::lock_guard lock(mutex_);
    if (!asrModels_)
        return true;
    return !isV3Family(asrModels_->version());
}

int AsrManager::parallelChunkConcurrency() const {
    return std::max(1, config_.parallelChunkConcurrency);
}

bool AsrManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    if (!decoderModel_ || !jointModel_)
        return false;
    if (!asrModels_ || asrModels_->version() == AsrModelVersion::tdtCtc110m)
        return preprocessorModel_ != nullptr;
    return preprocessorModel_ != nullptr && encoderModel_ != nullptr;
}

void AsrManager::loadModels(const AsrModels &models) {
    logger_.info("Loading AsrManager with provided models");
    {
        std::lock_guard lock(mutex_);
        adopt(models);
    }
    logger_.info("AsrManager loaded successfully with provided models");
}

std::shared_ptr<AsrManager> AsrManager::makeWorkerClone() const {
    auto models = asrModels();
    if (!models)
        return nullptr;
    return std::make_shared<AsrManager>(config_, std::move(models));
}

ProgressEmitter::Stream AsrManager::transcriptionProgressStream() {
    return progressEmitter_.ensureSession();
}

std::shared_ptr<AsrManager::MLMultiArray>
AsrManager::createScalarArray(int value, const std::vector<int64_t> &shape, MLMultiArrayDataType dataType) {
    auto array = std::make_shared<MLMultiArray>(shape, dataType);
    if (array->count() > 0)
        array->setValue(0, value);
    return array;
}

void AsrManager::reset() {
    sharedMLArrayCache().clear();
}

void AsrManager::cleanup() {
    {
        std::lock_guard lock(mutex_);
        asrModels_.reset();
        preprocessorModel_.reset();
        encoderModel_.reset();
        decoderModel_.reset();
        jointModel_.reset();
    }
    sharedMLArrayCache().clear();
    logger_.info("AsrManager resources cleaned up");
}

// The vocabulary is read in place under the lock: a copy per window would cost more than the text.
std::string AsrManager::convertTokensToText(const std::vector<int> &tokens) const {
    std::lock_guard lock(mutex_);
    return TokenPostProcessing::convertTokensToText(vocabulary_, tokens);
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const std::vector<int> &tokens,
                                                        const std::vector<int> &timestamps,
                                                        const std::vector<float> &confidences,
                                                        const std::vector<int> &tokenDurations) const {
    std::lock_guard lock(mutex_);
    return TokenPostProcessing::createTokenTimings(vocabulary_, tokens, timestamps, confidences,
                                                   tokenDurations);
}

float AsrManager::calculateConfidence(int tokenCount, bool isEmpty,
                                      const std::vector<float> &tokenConfidences) const {
    return TokenPostProcessing::calculateConfidence(logger_, tokenCount, isEmpty, tokenConfidences);
}

} // namespace DuzezorEduzu
