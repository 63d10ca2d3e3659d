#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrSession.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

#include <string>

namespace DuzezorEduzu {

namespace {

std::string sessionSourceName(AudioSource source) {
    return std::string(SlidingWindowAsrError::caseName(source));
}

} // namespace

SlidingWindowAsrSession::SlidingWindowAsrSession()
    : SlidingWindowAsrSession([](StreamingModelVariant variant) -> std::shared_ptr<StreamingAsrManager> {
          return createManager(variant);
      }) {}

SlidingWindowAsrSession::SlidingWindowAsrSession(EngineFactory engineFactory)
    : logger_("SlidingWindowSession"), engineFactory_(std::move(engineFactory)) {
    logger_.info("Created new SlidingWindowAsrSession");
}

SlidingWindowAsrSession::~SlidingWindowAsrSession() {
    // Loads left by every caller may still be running. A stream's creation may wait on the shared
    // load, so the creations stop first.
    for (auto &[source, inFlight] : streamsInFlight_)
        inFlight.stopAndWait();
    for (auto &[source, inFlight] : enginesInFlight_)
        inFlight.stopAndWait();
    modelLoad_.stopAndWait();
}

void SlidingWindowAsrSession::loadModels(const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (loadedModels_) {
        logger_.info("Models already loaded, skipping initialization");
        return;
    }
    loadSharedModels(lock, options);
}

void SlidingWindowAsrSession::loadSharedModels(std::unique_lock<std::mutex> &lock,
                                               const ModelHub::CallOptions &options) {
    modelLoad_.join(
        lock, options.stop,
        [this, timing = options.timing](std::stop_token stop) {
            logger_.info("Loading ASR models for session...");
            // The load's own stop: it fires only when no caller waits for it any more.
            const ModelHub::CallOptions transfer{stop, timing};
            const auto folder = AsrModels::download(std::nullopt, false, AsrModelVersion::v3,
                                                    ParakeetEncoderPrecision::int8, {}, transfer);
            return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                                   std::nullopt, {}, transfer);
        },
        [this](const AsrModels &models) {
            loadedModels_ = models;
            logger_.info("ASR models loaded successfully");
        },
        [] { throw CancellationError(); });
}

std::shared_ptr<SlidingWindowAsrManager>
SlidingWindowAsrSession::createStream(AudioSource source, const SlidingWindowAsrConfig &config,
                                      const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (const auto found = streams_.find(source); found != streams_.end()) {
        logger_.warning("Stream already exists for source: " + sessionSourceName(source) +
                        ". Returning existing stream.");
        return found->second;
    }
    return streamsInFlight_[source].join(
        lock, options.stop,
        [this, source, config, timing = options.timing](std::stop_token stop) {
            std::unique_lock models(mutex_);
            if (!loadedModels_)
                loadSharedModels(models, ModelHub::CallOptions{stop, timing});
            if (!models.owns_lock())
                models.lock();
            // A cleanup while the models loaded leaves them absent.
            if (!loadedModels_)
                throw SlidingWindowAsrError::modelsNotLoaded();
            const AsrModels shared = *loadedModels_;
            models.unlock();
            logger_.info("Creating new stream for source: " + sessionSourceName(source));
            auto stream = std::make_shared<SlidingWindowAsrManager>(config);
            stream->loadModels(shared);
            stream->startStreaming(source);
            return stream;
        },
        [this, source](const std::shared_ptr<SlidingWindowAsrManager> &stream) { streams_[source] = stream; },
        [] { throw CancellationError(); });
}

std::shared_ptr<SlidingWindowAsrManager> SlidingWindowAsrSession::getStream(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = streams_.find(source);
    return found == streams_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeStream(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (streams_.erase(source) > 0)
        logger_.info("Removed stream for source: " + sessionSourceName(source));
}

std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>>
SlidingWindowAsrSession::activeStreams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<StreamingAsrManager>
SlidingWindowAsrSession::createEngine(StreamingModelVariant variant, AudioSource source,
                                      const ModelHub::CallOptions &options) {
    std::unique_lock lock(mutex_);
    if (const auto found = engines_.find(source); found != engines_.end()) {
        logger_.warning("Engine already exists for source: " + sessionSourceName(source) +
                        ". Returning existing engine.");
        return found->second;
    }
    return enginesInFlight_[source].join(
        lock, options.stop,
        [this, variant, source, timing = options.timing](std::stop_token stop) {
            logger_.info("Creating " + std::string(displayName(variant)) +
                         " engine for source: " + sessionSourceName(source));
            std::shared_ptr<StreamingAsrManager> engine = engineFactory_(variant);
            engine->loadModels(ModelHub::CallOptions{stop, timing});
            return engine;
        },
        [this, source](const std::shared_ptr<StreamingAsrManager> &engine) { engines_[source] = engine; },
        [] { throw CancellationError(); });
}

std::shared_ptr<StreamingAsrManager> SlidingWindowAsrSession::getEngine(AudioSource source) const {
    std::lock_guard lock(mutex_);
    const auto found = engines_.find(source);
    return found == engines_.end() ? nullptr : found->second;
}

void SlidingWindowAsrSession::removeEngine(AudioSource source) {
    std::lock_guard lock(mutex_);
    if (engines_.erase(source) > 0)
        logger_.info("Removed engine for source: " + sessionSourceName(source));
}

void SlidingWindowAsrSession::cleanup() {
    std::map<AudioSource, std::shared_ptr<SlidingWindowAsrManager>> streams;
    std::map<AudioSource, std::shared_ptr<StreamingAsrManager>> engines;
    {
        std::lock_guard lock(mutex_);
        logger_.info("Cleaning up SlidingWindowAsrSession...");
        streams = streams_;
        engines = engines_;
        // Loads and creations still in flight finish for their callers but keep nothing here.
        modelLoad_.forget();
        for (auto &[source, inFlight] : streamsInFlight_)
            inFlight.forget();
        for (auto &[source, inFlight] : enginesInFlight_)
            inFlight.forget();
    }
    // Cancelling and resetting run outside the lock: a recogniser may take its time to stop.
    for (const auto &[source, stream] : streams) {
        stream->cancel();
        logger_.info("Cancelled stream for source: " + sessionSourceName(source));
    }
    for (const auto &[source, engine] : engines) {
        try {
            engine->reset();
        } catch (...) {
            // A failed reset must not keep the other engines from theirs.
        }
        logger_.info("Reset engine for source: " + sessionSourceName(source));
    }
    std::lock_guard lock(mutex_);
    streams_.clear();
    engines_.clear();
    loadedModels_.reset();
    logger_.info("SlidingWindowAsrSession cleanup complete");
}

bool SlidingWindowAsrSession::hasLoadedModels() const {
    std::lock_guard lock(mutex_);
    return loadedModels_.has_value();
}

} // namespace DuzezorEduzu
