// Construction, loading, reset, clean-up and the getters of the English Nemotron recogniser.
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EncoderCacheManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronDeclaredShape.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DownloadConfig.h"
#include "DuzezorEduzu/Shared/Download/HubFileCheck.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"

namespace DuzezorEduzu {

namespace fs = std::filesystem;
using platform::coreml::MLModel;
using platform::coreml::MLModelConfiguration;
using platform::coreml::MLMultiArrayDataType;

namespace {

bool nemotronFileExists(const fs::path &path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

} // namespace

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<MLModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> requestedChunkSize)
    : ChunkedStreamingAsrManager(std::move(configuration)), requestedChunkSize_(requestedChunkSize) {}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

std::string StreamingNemotronAsrManager::displayName() const {
    return "Nemotron 0.6B (" + std::to_string(config().chunkMs) + "ms)";
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(stateMutex_);
    return config_;
}

MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    return modelConfiguration_.get();
}

fs::path StreamingNemotronAsrManager::defaultModelsRoot() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

void StreamingNemotronAsrManager::loadModelsFromHub(const std::optional<fs::path> &to,
                                                    DownloadProgressHandler progressHandler,
                                                    const ModelHub::CallOptions &options, HubLoad &load) {
    const Repo entry = repo(requestedChunkSize_.value_or(NemotronChunkSize::ms2240));
    const fs::path root = to ? callerFolder(*to) : defaultModelsRoot();
    const fs::path modelFolder = root / std::string(folderName(entry));
    const ModelHub::NameSet requiredFiles{std::string(ModelNames::NemotronStreaming::encoderInt8File),
                                          std::string(ModelNames::NemotronStreaming::decoderFile),
                                          std::string(ModelNames::NemotronStreaming::jointFile),
                                          std::string(ModelNames::NemotronStreaming::tokenizer)};
    ModelHub::loadWithRecovery<void>(
        entry, root, requiredFiles, std::nullopt, DownloadConfig::defaultConfig(), std::move(progressHandler),
        [&] { loadDownloaded(modelFolder, load); }, options);
}

void StreamingNemotronAsrManager::loadModelsFrom(const fs::path &from) {
    logger_.info("Loading Nemotron CoreML models from " + from.string() + "...");
    // A load starts from nothing: a folder without the fused model or the metadata decodes with its own
    // pair of networks and the built-in geometry, never with an earlier folder's.
    decoderJoint_.reset();
    melExtractor_.reset();
    const fs::path metadataPath = from / std::string(ModelNames::NemotronStreaming::metadata);
    NemotronStreamingConfig loaded;
    if (nemotronFileExists(metadataPath)) {
        loaded = NemotronStreamingConfig::fromFile(metadataPath);
        logger_.info("Loaded config: " + std::to_string(loaded.chunkMs) + "ms chunks, " +
                     std::to_string(loaded.chunkMelFrames) + " mel frames");
    }
    {
        std::lock_guard lock(stateMutex_);
        config_ = loaded;
    }
    const NemotronStreamingConfig geometry = config();
    // Stored as read; a folder whose sizes cannot be used (a blank id past 32 bits among them) stops here.
    geometry.checkUsable();

    const MLModelConfiguration modelConfiguration = mlConfiguration();
    encoder_ =
        MLModel::load(from / std::string(ModelNames::NemotronStreaming::encoderInt8File), modelConfiguration);
    decoder_ =
        MLModel::load(from / std::string(ModelNames::NemotronStreaming::decoderFile), modelConfiguration);
    joint_ = MLModel::load(from / std::string(ModelNames::NemotronStreaming::jointFile), modelConfiguration);
    const fs::path fusedPath = from / std::string(ModelNames::NemotronStreaming::decoderJointFile);
    if (nemotronFileExists(fusedPath)) {
        decoderJoint_ = MLModel::load(fusedPath, modelConfiguration);
        logger_.info("Loaded fused decoder_joint (B1) \u2014 merged inner-loop path enabled");
    }
    nemotron_metadata::requireModelsTakeGeometry(geometry.geometry(), *encoder_,
                                                 {decoder_.get(), decoderJoint_.get()}, {joint_.get()});
    // Only now that the encoder takes mel_features bins is an engine of that many made.
    melExtractor_ = NemotronMelExtractor::make(static_cast<int>(geometry.melFeatures));
    std::shared_ptr<const Tokenizer> tokenizer;
    Tokenizer::hubFileCheck(tokenizer).checkFile(from /
                                                 std::string(ModelNames::NemotronStreaming::tokenizer));
    {
        std::lock_guard lock(stateMutex_);
        tokenizer_ = std::move(tokenizer);
    }

    resetStates();
    if (!encoderProducesNonZeroOutput())
        throw ASRError::encoderInstantiationFailed(
            "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did "
            "not instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is the iPadOS "
            "cold-start failure; re-download or update the encoder model.");
    resetStates();
    logger_.info("Nemotron models loaded successfully (" + std::to_string(geometry.chunkMs) + "ms chunks).");
}

void StreamingNemotronAsrManager::resetStates() {
    const NemotronStreamingConfig geometry = config();
    geometry.checkUsable();
    StreamState fresh;
    auto caches =
        EncoderCacheManager::createInitialCaches({geometry.cacheChannelShape, geometry.cacheTimeShape, {1}});
    fresh.cacheChannel = std::move(caches.channel);
    fresh.cacheTime = std::move(caches.time);
    fresh.cacheLen = std::move(caches.len);
    fresh.cacheLen->dataPointer<std::int32_t>()[0] = 1;
    const std::vector<std::int64_t> stateShape{geometry.decoderLayers, 1, geometry.decoderHidden};
    fresh.hState = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::Float32);
    fresh.cState = EncoderCacheManager::createZeroArray(stateShape, MLMultiArrayDataType::Float32);
    fresh.lastToken = static_cast<std::int32_t>(geometry.blankIdx); // checked to fit
    stream_ = std::move(fresh);
}

void StreamingNemotronAsrManager::resetStream() {
    {
        std::lock_guard lock(stateMutex_);
        resetSharedStateLocked();
        accumulatedTokenTimings_.clear();
        lastFinishTokenTimings_.clear();
    }
    absoluteFrameBase_ = 0;
    try {
        resetStates();
    } catch (...) {
        logger_.error("Failed to reset states: " + ASRError::describe(std::current_exception()));
    }
}

void StreamingNemotronAsrManager::releaseModels() {
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    stream_ = StreamState{};
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

std::vector<TokenTiming> StreamingNemotronAsrManager::getTokenTimings() const {
    std::lock_guard lock(stateMutex_);
    return accumulatedTokenTimings_;
}

} // namespace DuzezorEduzu
