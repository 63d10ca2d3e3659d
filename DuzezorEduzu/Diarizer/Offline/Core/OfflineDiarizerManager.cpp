#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"

#include "DuzezorEduzu/Diarizer/Offline/Clustering/PLDATransform.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizationError.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/SegmentationChunkStream.h"
#include "DuzezorEduzu/Diarizer/Offline/Extraction/OfflineEmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/Offline/Segmentation/OfflineSegmentationProcessor.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/Audio/AudioSourceFactory.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DestinationLock.h"
#include "DuzezorEduzu/Shared/Download/ModelCache.h"
#include "DuzezorEduzu/Shared/Download/RetryPolicy.h"
#include "DuzezorEduzu/Shared/Download/SetAside.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/ZeroCopyDiarizerFeatureProvider.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

namespace DuzezorEduzu {

namespace {

using ManagerClock = std::chrono::steady_clock;

double managerSecondsSince(ManagerClock::time_point start) {
    return std::chrono::duration<double>(ManagerClock::now() - start).count();
}

std::string managerFixed(double value, const char *format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string managerErrorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Deletes the disk-backed file on every way out of a file's processing.
struct ManagerSourceCleanup {
    const DiskBackedAudioSampleSource &source;
    ~ManagerSourceCleanup() {
        try {
            source.cleanup();
        } catch (...) {
        }
    }
};

// A bundle built by hand may lack a model that the stages would run; named as the loader names it.
void requireEveryModel(const OfflineDiarizerModels &models) {
    const std::pair<const char *, const std::shared_ptr<platform::coreml::MLModel> *> parts[] = {
        {"Segmentation", &models.segmentationModel},
        {"Embedding", &models.embeddingModel},
        {"PldaRho", &models.pldaRhoModel},
        {"FBank", &models.fbankModel}};
    for (const auto &[name, model] : parts)
        if (!*model)
            throw OfflineDiarizationError::modelNotLoaded(name);
}

OfflineDiarizationError nonFiniteSamplesError() {
    return OfflineDiarizationError::processingFailed("Audio samples must be finite numbers");
}

// A NaN or infinite sample, or a finite one far beyond full scale (it overflows the segmentation
// model's features into NaN, blamed on the model), refused with the sample named.
void requireTakeableSamples(std::span<const float> samples) {
    if (!allSamplesFinite(samples))
        throw nonFiniteSamplesError();
    if (const auto why = StreamIntake::untakeable(samples))
        throw OfflineDiarizationError::processingFailed(*why);
}

// A recording read window by window (a file on disk), checked as the stages read it: a NaN or infinite
// sample poisons every window that holds it, and that speech would vanish from the result.
class FiniteCheckedSampleSource : public AudioSampleSource {
public:
    explicit FiniteCheckedSampleSource(std::shared_ptr<AudioSampleSource> inner) : inner_(std::move(inner)) {}
    int64_t sampleCount() const override { return inner_->sampleCount(); }
    void copySamples(float *destination, int64_t offset, int64_t count) const override {
        inner_->copySamples(destination, offset, count);
        const CopyRange range = copyRange(inner_->sampleCount(), offset, count);
        requireTakeableSamples(std::span<const float>(destination, static_cast<std::size_t>(range.count)));
    }

private:
    std::shared_ptr<AudioSampleSource> inner_;
};

} // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : logger_("OfflineDiarizer"), config_(std::move(config)) {}

void OfflineDiarizerManager::initialize(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

std::filesystem::path OfflineDiarizerManager::diarizerRepoFolder(const std::filesystem::path &base) {
    std::string name(folderName(Repo::diarizer));
    if (const auto at = name.find("-coreml"); at != std::string::npos)
        name.erase(at, std::string("-coreml").size());
    return base / name;
}

std::vector<std::filesystem::path> OfflineDiarizerManager::diarizerRepoEntries(const std::filesystem::path &base) {
    std::vector<std::filesystem::path> entries;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(diarizerRepoFolder(base), error), end; !error && entry != end;
         entry.increment(error))
        if (!entry->path().filename().string().ends_with(DestinationLock::suffix))
            entries.push_back(entry->path());
    return entries;
}

std::optional<std::string> OfflineDiarizerManager::damagedPldaFile(const std::filesystem::path &base) {
    // A parameters file beside the cache folder wins over the cached one and is the user's own.
    std::error_code error;
    if (std::filesystem::exists(base / ModelNames::OfflineDiarizer::pldaParameters, error))
        return std::nullopt;
    const std::filesystem::path folder = diarizerRepoFolder(base);
    if (!std::filesystem::exists(folder / ModelNames::OfflineDiarizer::pldaParameters, error))
        return std::nullopt;
    try {
        OfflineDiarizerModels::loadPLDAPsi(folder);
        return std::nullopt;
    } catch (const std::exception &) {
        return std::string(ModelNames::OfflineDiarizer::pldaParameters);
    }
}

void OfflineDiarizerManager::prepareModels(
    const std::optional<std::filesystem::path> &directory,
    const std::optional<platform::coreml::MLModelConfiguration> &configuration, bool forceRedownload,
    const ModelHub::CallOptions &options) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    const std::filesystem::path base =
        callerFolder(directory ? *directory : MLModelConfigurationUtils::defaultModelsDirectory());
    // A forced reload sets the cache aside rather than deleting it, under the folder's lock until the
    // load is done: when nothing can be fetched (a hub that does not answer), the old copy comes back.
    std::optional<DestinationLock> forcedLock;
    std::optional<SetAside> forced;
    if (forceRedownload && ModelHub::offlineMode()) {
        logger_.warning("Offline mode: keeping the diarizer cache; a forced reload could not fetch it again");
    } else if (forceRedownload) {
        try {
            forcedLock.emplace(diarizerRepoFolder(base), options.stop);
            forced.emplace(diarizerRepoEntries(base), &logger_);
        } catch (const std::exception &error) {
            logger_.warning(std::string("Failed to purge diarizer cache during forced reload: ") +
                            error.what());
        }
    }
    const auto keepNewCopy = [&] {
        if (forced)
            forced->discard();
    };
    const auto loadOnce = [&] { return OfflineDiarizerModels::load(base, configuration, {}, options); };
    std::optional<std::string> damaged;
    try {
        OfflineDiarizerModels loaded = loadOnce();
        keepNewCopy();
        initialize(loaded);
        prewarmModelsIfNeeded(loaded, options.stop);
        logger_.info("Offline diarizer models loaded from " + base.string());
        return;
    } catch (...) {
        const std::exception_ptr first = std::current_exception();
        logger_.error("Initial offline diarizer model load failed: " + managerErrorText(first));
        // Offline, cancelled, a network hiccup, a model the runtime cannot run or the hub lacks:
        // the cache is not at fault, and the online diarizer shares it. A damaged model went through
        // the hub's own single re-fetch already.
        if (ModelHub::mayPurgeAfter(first))
            damaged = damagedPldaFile(base);
        if (!damaged)
            throw;
    }
    logger_.info("Attempting fallback download and compilation");
    // Set aside, not deleted: when the load cannot fetch it again, the old copy comes back.
    std::optional<DestinationLock> lock;
    std::optional<SetAside> aside;
    try {
        lock.emplace(diarizerRepoFolder(base), options.stop);
        aside.emplace(std::vector<std::filesystem::path>{diarizerRepoFolder(base) / *damaged}, &logger_);
    } catch (const std::exception &error) {
        logger_.warning(std::string("Failed to remove cached diarizer repo before fallback: ") + error.what());
    }
    try {
        OfflineDiarizerModels loaded = loadOnce();
        if (aside)
            aside->discard();
        keepNewCopy();
        initialize(loaded);
        prewarmModelsIfNeeded(loaded, options.stop);
        logger_.info("Fallback download + compile completed in " +
                     managerFixed(loaded.compilationDuration, "%.2f") + "s at " + base.string());
    } catch (...) {
        logger_.error("Fallback offline diarizer model load failed: " +
                      managerErrorText(std::current_exception()));
        throw;
    }
}

void OfflineDiarizerManager::prewarmModelsIfNeeded(const OfflineDiarizerModels &models,
                                                   std::stop_token stop) const {
    // Both warm-ups make window-sized buffers: a window the model cannot take is refused by the run.
    try {
        if (models.segmentationModel)
            OfflineSegmentationProcessor::requireWindowFitsModel(config_, *models.segmentationModel);
    } catch (const std::exception &error) {
        logger_.debug(std::string("Prewarm skipped: ") + error.what());
        return;
    }
    auto start = ManagerClock::now();
    try {
        prewarmSegmentationModel(models);
        logger_.debug("Segmentation model prewarmed in " + managerFixed(managerSecondsSince(start), "%.3f") +
                      "s");
    } catch (const std::exception &error) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + error.what());
    }
    start = ManagerClock::now();
    try {
        prewarmEmbeddingStack(models, stop);
        logger_.debug("Embedding stack prewarmed in " + managerFixed(managerSecondsSince(start), "%.3f") +
                      "s");
    } catch (const std::exception &error) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + error.what());
    }
}

void OfflineDiarizerManager::prewarmSegmentationModel(const OfflineDiarizerModels &models) const {
    if (!models.segmentationModel)
        throw OfflineDiarizationError::modelNotLoaded("Segmentation");
    auto audio = std::make_shared<platform::coreml::MLMultiArray>(
        std::vector<int64_t>{1, 1, config_.samplesPerWindow()},
        platform::coreml::MLMultiArrayDataType::Float32);
    std::memset(audio->dataPointer(), 0, audio->byteCount());
    ZeroCopyDiarizerFeatureProvider provider(
        {{"audio", platform::coreml::MLFeatureValue::withMultiArray(audio)}});
    models.segmentationModel->prediction(provider);
}

void OfflineDiarizerManager::prewarmEmbeddingStack(const OfflineDiarizerModels &models,
                                                   std::stop_token stop) const {
    const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                              PLDATransform(models.pldaRhoModel, models.pldaPsi), config_);
    SegmentationOutput segmentation;
    segmentation.logProbs = WindowFrameRows(1, 1);
    segmentation.logProbs.appendWindow();
    segmentation.speakerWeights = WindowFrameRows(1, 1);
    segmentation.speakerWeights.appendWindow()[0] = 1.0f;
    segmentation.numChunks = 1;
    segmentation.numFrames = 1;
    segmentation.numSpeakers = 1;
    segmentation.chunkOffsets = {0.0};
    segmentation.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
    extractor.extractEmbeddings(
        std::vector<float>(static_cast<std::size_t>(config_.samplesPerWindow()), 0.0f), segmentation, stop);
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path &audioFile,
                                                  ProgressCallback progressCallback, std::stop_token stop) {
    // The file is converted at the configured rate: the configuration is checked before it is read.
    config_.validate();
    const AudioSourceFactory factory;
    AudioSourceFactory::Result made =
        factory.makeDiskBackedSource(audioFile, config_.segmentation.sampleRate);
    auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.source));
    const ManagerSourceCleanup cleanup{*source};
    const PreparedDiarization prepared =
        prepare(source, made.loadDuration, std::move(progressCallback), stop);
    return cluster(prepared);
}

DiarizationResult OfflineDiarizerManager::process(std::vector<float> audio, ProgressCallback progressCallback,
                                                  std::stop_token stop) {
    return cluster(prepare(std::move(audio), std::move(progressCallback), stop));
}

DiarizationResult OfflineDiarizerManager::process(std::shared_ptr<AudioSampleSource> audioSource,
                                                  double audioLoadingSeconds,
                                                  ProgressCallback progressCallback, std::stop_token stop) {
    return cluster(prepare(std::move(audioSource), audioLoadingSeconds, std::move(progressCallback), stop));
}

PreparedDiarization OfflineDiarizerManager::prepare(std::vector<float> audio,
                                                    ProgressCallback progressCallback, std::stop_token stop) {
    return prepare(std::make_shared<ArrayAudioSampleSource>(std::move(audio)), 0.0,
                   std::move(progressCallback), stop);
}

PreparedDiarization OfflineDiarizerManager::prepare(std::shared_ptr<AudioSampleSource> audioSource,
                                                    double audioLoadingSeconds,
                                                    ProgressCallback progressCallback, std::stop_token stop) {
    // A measured time, reported back in the timings and their shares.
    platform::sys::NumberCheck("OfflineDiarizerManager", [](const std::string &message) {
        throw OfflineDiarizationError::processingFailed(message);
    }).nonNegative(audioLoadingSeconds, "audioLoadingSeconds");
    config_.validate();
    if (!models_)
        prepareModels(std::nullopt, std::nullopt, false, {stop, {}});
    if (!models_)
        throw OfflineDiarizationError::modelNotLoaded("offline-diarizer");
    const OfflineDiarizerModels models = *models_;
    requireEveryModel(models);
    // Before either worker makes a window-sized buffer.
    OfflineSegmentationProcessor::requireWindowFitsModel(config_, *models.segmentationModel);
    // A window of another rate would fit in samples and be heard as 16 kHz audio.
    if (config_.segmentation.sampleRate != 16000)
        throw OfflineDiarizationError::invalidConfiguration(
            "sampleRate is " + std::to_string(config_.segmentation.sampleRate) +
            "; the segmentation and embedding models take 16000 Hz audio");

    // A recording in memory is checked once here; one read window by window, as the stages read it.
    std::shared_ptr<AudioSampleSource> checkedSource;
    if (const float *recording = audioSource->samplesInMemory()) {
        requireTakeableSamples(
            std::span<const float>(recording, static_cast<std::size_t>(audioSource->sampleCount())));
        checkedSource = audioSource;
    } else {
        checkedSource = std::make_shared<FiniteCheckedSampleSource>(audioSource);
    }

    const auto wallStart = ManagerClock::now();
    const int64_t sampleCount = static_cast<int64_t>(audioSource->sampleCount());
    const int64_t step = std::max<int64_t>(config_.samplesPerStep(), 1);
    const int64_t estimate = std::max<int64_t>(sampleCount / step + (sampleCount % step != 0 ? 1 : 0), 1);
    const int total = static_cast<int>(std::min<int64_t>(estimate, INT32_MAX));

    SegmentationChunkStream stream;
    std::stop_source cancel;
    const std::stop_callback callerStop(stop, [&] { cancel.request_stop(); });
    std::mutex errorMutex;
    std::exception_ptr firstError;
    const auto fail = [&](std::exception_ptr error) {
        std::lock_guard lock(errorMutex);
        if (firstError)
            return;
        firstError = error;
        cancel.request_stop();
        stream.finish(error);
    };

    std::optional<SegmentationOutput> segmentation;
    double segmentationSeconds = 0;
    std::optional<std::vector<TimedEmbedding>> embeddings;
    double embeddingSeconds = 0;
    {
        std::jthread segmentationWorker([&] {
            try {
                const OfflineSegmentationProcessor processor;
                const auto start = ManagerClock::now();
                const auto handler = [&](const SegmentationChunk &chunk) {
                    if (progressCallback)
                        progressCallback(chunk.chunkIndex + 1, total);
                    // The embedding worker reads no log-probabilities, and chunks can queue up while it
                    // catches up: only the speaker weights travel.
                    SegmentationChunk queued{chunk.chunkIndex,
                                             chunk.chunkOffsetSeconds,
                                             chunk.frameDuration,
                                             {},
                                             chunk.speakerWeights};
                    return stream.yield(std::move(queued)) ? SegmentationChunk::ChunkContinuation::proceed
                                                           : SegmentationChunk::ChunkContinuation::stop;
                };
                SegmentationOutput output = processor.process(*checkedSource, *models.segmentationModel,
                                                              config_, handler, cancel.get_token());
                stream.finish();
                segmentationSeconds = managerSecondsSince(start);
                segmentation = std::move(output);
            } catch (...) {
                fail(std::current_exception());
            }
        });
        std::jthread embeddingWorker([&] {
            try {
                const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                          PLDATransform(models.pldaRhoModel, models.pldaPsi),
                                                          config_);
                const auto start = ManagerClock::now();
                std::vector<TimedEmbedding> timed =
                    extractor.extractEmbeddings(*checkedSource, stream, cancel.get_token());
                embeddingSeconds = managerSecondsSince(start);
                embeddings = std::move(timed);
            } catch (...) {
                fail(std::current_exception());
            }
        });
    }
    if (firstError)
        std::rethrow_exception(firstError);
    if (!segmentation || !embeddings)
        throw OfflineDiarizationError::processingFailed(
            "Offline preparation workers ended without complete results");

    logger_.debug("Segmentation completed in " + StringUtils::formatDecimal(segmentationSeconds) +
                  "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(embeddings->size()) + " vectors in " +
                  StringUtils::formatDecimal(embeddingSeconds) + "s (async)");

    PreparedDiarization prepared;
    prepared.audioSource = std::move(audioSource);
    prepared.segmentation = std::move(*segmentation);
    prepared.timedEmbeddings = std::move(*embeddings);
    prepared.audioLoadingSeconds = audioLoadingSeconds;
    prepared.segmentationSeconds = segmentationSeconds;
    prepared.embeddingExtractionSeconds = embeddingSeconds;
    prepared.prepareWallSeconds = managerSecondsSince(wallStart);
    return prepared;
}

} // namespace DuzezorEduzu
