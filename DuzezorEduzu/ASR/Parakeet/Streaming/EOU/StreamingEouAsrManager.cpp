// Construction, loading, clean-up and the getters of the end-of-utterance recogniser.
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/sys/UserFolders.h"

#include <cmath>
#include <cstdlib>

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::string_view eouFusedFile = "decoder_joint_decision_fused.mlmodelc";

} // namespace

StreamingEouAsrManager::StreamingEouAsrManager(MLModelConfiguration configuration,
                                               StreamingChunkSize chunkSize, int eouDebounceMs,
                                               bool debugFeatures)
    : ChunkedStreamingAsrManager(std::move(configuration)), chunkSize_(chunkSize),
      eouDebounceMs_(eouDebounceMs), debugFeatures_(debugFeatures),
      melProcessor_(
          std::make_unique<AudioMelSpectrogram>(16000, 128, 512, hopLength_, 400, 0.97f, 1, 5.9604645e-08f,
                                                AudioMelSpectrogram::LogFloorMode::additive, false)) {
    logger_.info("Initialized with chunk size: " + std::to_string(durationMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

StreamingEouAsrManager::~StreamingEouAsrManager() = default;

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(stateMutex_);
    return eouDetected_;
}

MLModelConfiguration StreamingEouAsrManager::configuration() const {
    return modelConfiguration_.get();
}

int StreamingEouAsrManager::frameDurationMs() const {
    const double exact = static_cast<double>(shiftSamples(chunkSize_)) * 1000.0 /
                         (static_cast<double>(validOutputLen(chunkSize_)) * 16000.0);
    return static_cast<int>(std::lround(exact));
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(durationMs(chunkSize_)) + "ms)";
}

fs::path StreamingEouAsrManager::defaultCacheDirectory() {
    return platform::sys::applicationSupportDirectory() / "DuzezorEduzu" / "Models" /
           "parakeet-eou-streaming";
}

void StreamingEouAsrManager::loadModelsFromHub(const std::optional<fs::path> &to,
                                               DownloadProgressHandler progressHandler,
                                               const ModelHub::CallOptions &options, HubLoad &load) {
    const fs::path base = to ? callerFolder(*to) : defaultCacheDirectory();
    const Repo entry = hubRepo(chunkSize_);
    const fs::path modelFolder = base / std::string(folderName(entry));
    ModelHub::loadWithRecovery<void>(
        entry, base, ModelNames::ParakeetEOU::requiredModels(), std::nullopt, DownloadConfig::defaultConfig(),
        std::move(progressHandler), [&] { loadDownloaded(modelFolder, load); }, options);
}

void StreamingEouAsrManager::loadModelsFrom(const fs::path &from) {
    logger_.info("Loading CoreML models from " + from.string() + "...");
    const MLModelConfiguration modelConfiguration = configuration();
    streamingEncoder_ =
        MLModel::load(from / std::string(ModelNames::ParakeetEOU::encoderFile), modelConfiguration);
    decoder_ = MLModel::load(from / std::string(ModelNames::ParakeetEOU::decoderFile), modelConfiguration);
    joint_ = MLModel::load(from / std::string(ModelNames::ParakeetEOU::jointFile), modelConfiguration);
    std::shared_ptr<const Tokenizer> tokenizer;
    Tokenizer::hubFileCheck(tokenizer).checkFile(from / std::string(ModelNames::ParakeetEOU::vocab));
    {
        std::lock_guard lock(stateMutex_);
        tokenizer_ = std::move(tokenizer);
    }

    ModelPtr fused;
    const char *fusedSwitch = std::getenv("VOXTANE_EOU_FUSED");
    if (fusedSwitch && std::string_view(fusedSwitch) == "1") {
        const fs::path fusedPath = from / std::string(eouFusedFile);
        std::error_code ignored;
        if (fs::exists(fusedPath, ignored)) {
            fused = MLModel::load(fusedPath, modelConfiguration);
            logger_.info(
                "VOXTANE_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT step)");
        } else {
            logger_.warning("VOXTANE_EOU_FUSED=1 set but " + std::string(eouFusedFile) + " not found in " +
                            from.string() + "; using reference decoder+joint path");
        }
    }
    rnntDecoder_ = std::make_unique<RnntDecoder>(decoder_, joint_, std::move(fused));
    resetStates();
    // A load starts a stream: nothing appended before it, in the resampler either, joins the new one.
    startIntake();
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::resetStates() {
    preCache_ = EncoderCacheManager::createZeroArray({1, 128, preCacheSize(chunkSize_)},
                                                     MLMultiArrayDataType::Float32);
    auto caches = EncoderCacheManager::createInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    cacheLastChannel_ = std::move(caches.channel);
    cacheLastTime_ = std::move(caches.time);
    cacheLastChannelLen_ = std::move(caches.len);
}

void StreamingEouAsrManager::resetStream() {
    {
        std::lock_guard lock(stateMutex_);
        resetSharedStateLocked();
        accumulatedTokenTimestampsMs_.clear();
        accumulatedRawTokenStrings_.clear();
        accumulatedEouTimestampsMs_.clear();
        debugFeatureBuffer_.clear();
        totalSamplesProcessed_ = 0;
        eouDetected_ = false;
        eouFirstDetectedAt_.reset();
    }
    try {
        resetStates();
    } catch (const std::exception &) {
        // A stream can still start: the next chunk reports the missing caches.
    }
    if (rnntDecoder_)
        rnntDecoder_->resetState();
}

void StreamingEouAsrManager::releaseModels() {
    streamingEncoder_.reset();
    decoder_.reset();
    joint_.reset();
    rnntDecoder_.reset();
    preCache_.reset();
    cacheLastChannel_.reset();
    cacheLastTime_.reset();
    cacheLastChannelLen_.reset();
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

void StreamingEouAsrManager::setEouCallback(Callback callback) {
    std::lock_guard lock(stateMutex_);
    eouCallback_ = std::move(callback);
}

std::vector<std::int64_t> StreamingEouAsrManager::getTokenTimestampsMs() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedTokenTimestampsMs_;
}

std::vector<std::string> StreamingEouAsrManager::getRawTokenStrings() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedRawTokenStrings_;
}

std::vector<std::int64_t> StreamingEouAsrManager::getEouTimestampsMs() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedEouTimestampsMs_;
}

} // namespace DuzezorEduzu
