#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <map>
#include <set>
#include <utility>

#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamIntake.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerFeatureLoader.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/Errors/CleanedUpText.h"

namespace DuzezorEduzu {

namespace {

constexpr int kSortformerHalfFFT = 256;

// The model's slot count and frame length, whatever the caller's timeline says: other frames would put
// every segment at the wrong time.
DiarizerTimelineConfig sortformerTimelineConfig(DiarizerTimelineConfig config) {
    config.setNumSpeakers(SortformerConfig::numSpeakers);
    config.setFrameDurationSeconds(SortformerConfig::frameDurationSeconds());
    return config;
}

std::string sortformerFormatted(const char *format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string sortformerNamePart(const std::optional<std::string> &name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

// One NaN or infinite sample spreads through the mel frames into the FIFO and the speaker cache, and
// the speakers of the rest of the session vanish without a word. A finite sample far beyond full scale
// overflows the mel frames instead, and kept in the buffer it failed every later call.
void sortformerRequireFinite(std::span<const float> samples) {
    if (!allSamplesFinite(samples))
        throw SortformerError(SortformerError::Case::invalidAudioData);
    if (const auto why = StreamIntake::untakeable(samples))
        throw SortformerError(SortformerError::Case::invalidAudioData, *why);
}

void sortformerCheckCancellation(const std::stop_token &stopToken) {
    if (stopToken.stop_requested())
        throw CancellationError();
}

// Runs `action` when the scope ends, whichever way.
template <typename Action> class SortformerScopeExit {
public:
    explicit SortformerScopeExit(Action action) : action_(std::move(action)) {}
    ~SortformerScopeExit() { action_(); }
    SortformerScopeExit(const SortformerScopeExit &) = delete;
    SortformerScopeExit &operator=(const SortformerScopeExit &) = delete;

private:
    Action action_;
};

} // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, DiarizerTimelineConfig timelineConfig)
    : timeline_(sortformerTimelineConfig(std::move(timelineConfig))), state_(checkedSortformerConfig(config)),
      config_(config), logger_("SortformerDiarizerPipeline"), stateUpdater_(config),
      melSpectrogram_(SortformerConfig::sampleRate, SortformerConfig::melFeatures, 2 * kSortformerHalfFFT,
                      SortformerConfig::melStride, SortformerConfig::melWindow, 0.97f, 1, 0x1p-24f,
                      AudioMelSpectrogram::LogFloorMode::additive, false) {
    resetMelStreamLocked();
}

void SortformerDiarizer::initialize(const std::filesystem::path &mainModelPath,
                                    std::optional<platform::coreml::MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    const auto startedAt = cleanups_.mark();
    SortformerModels models = SortformerModels::load(config_, mainModelPath, computeUnits);
    validateConfigMatch(models);
    const double seconds = models.compilationDuration();
    {
        const auto lock = operationLock("initialize()");
        // A cleanup() since the load began is the caller's last word: what was loaded is dropped.
        if (!cleanups_.isCurrent(startedAt))
            throw SortformerError(SortformerError::Case::notInitialized,
                                  cleanedUpWhileLoadingText("The Sortformer diarizer"));
        installLocked(std::move(models));
    }
    logger_.info("Sortformer initialized in " + sortformerFormatted("%.2f", seconds) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    validateConfigMatch(models);
    {
        const auto lock = operationLock("initialize()");
        installLocked(std::move(models));
    }
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::installLocked(SortformerModels models) {
    models_ = std::move(models);
    available_ = true;
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
}

void SortformerDiarizer::validateConfigMatch(const SortformerModels &models) const {
    const auto embedded = models.embeddedConfig();
    if (!embedded)
        return;
    const SortformerModels::EmbeddedConfig mine{config_.chunkLen, config_.chunkLeftContext,
                                                config_.chunkRightContext, config_.fifoLen,
                                                config_.spkcacheLen};
    if (mine == *embedded)
        return;
    const auto describe = [](const SortformerModels::EmbeddedConfig &c) {
        return "(chunkLen=" + std::to_string(c.chunkLen) + ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) +
               ", fifoLen=" + std::to_string(c.fifoLen) + ", spkcacheLen=" + std::to_string(c.spkcacheLen) +
               ")";
    };
    logger_.error(
        "Sortformer config mismatch — diarizer config does not match the loaded model. This produces "
        "incorrect and much slower diarization. diarizer" +
        describe(mine) + " vs model" + describe(*embedded) +
        ". Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

bool SortformerDiarizer::isAvailable() const {
    return available_.load();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    return numFramesProcessed_.load();
}

SortformerStreamingState SortformerDiarizer::state() const {
    const auto lock = operationLock("state()");
    return state_;
}

std::unique_lock<std::mutex> SortformerDiarizer::operationLock(const char *operation) const {
    // The run that called the callback holds the lock: waiting for it would never end.
    if (progressThread_.load() == std::this_thread::get_id())
        throw SortformerError(SortformerError::Case::invalidState,
                              std::string(operation) +
                                  " called from the progress callback of a running diarization");
    return std::unique_lock(lock_);
}

std::vector<float> SortformerDiarizer::normalizeSamples(std::span<const float> samples,
                                                        std::optional<double> sourceSampleRate) const {
    if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(SortformerConfig::sampleRate))
        return {samples.begin(), samples.end()};
    if (samples.empty())
        return {};
    const AudioConverter converter(static_cast<double>(SortformerConfig::sampleRate));
    return converter.resample(std::vector<float>(samples.begin(), samples.end()), *sourceSampleRate);
}

void SortformerDiarizer::addAudio(std::span<const float> samples) {
    sortformerRequireFinite(samples);
    const auto lock = operationLock("addAudio()");
    addSourceAudioLocked(samples, std::nullopt);
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    sortformerRequireFinite(samples);
    const auto lock = operationLock("addAudio()");
    addSourceAudioLocked(samples, sourceSampleRate);
}

bool SortformerDiarizer::addSourceAudioLocked(std::span<const float> samples,
                                              std::optional<double> sourceSampleRate) {
    if (melInputExhausted_)
        return addAudioLocked(samples); // refused, with the warning
    if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(SortformerConfig::sampleRate)) {
        // The resampler's tail of earlier buffers comes first; these are appended without a copy.
        const auto tail = sourceStream_.finish();
        addAudioLocked(tail);
        return addAudioLocked(samples);
    }
    return addAudioLocked(sourceStream_.convert(samples, sourceSampleRate));
}

bool SortformerDiarizer::addAudioLocked(std::span<const float> samples) {
    if (melInputExhausted_) {
        if (!warnedDroppedAudio_) {
            logger_.warning(
                "Audio added after finalizeSession is ignored; call reset() to start a new session");
            warnedDroppedAudio_ = true;
        }
        return false;
    }
    if (samples.empty())
        return true;
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += static_cast<std::int64_t>(samples.size());
    const std::int64_t halfWindow = SortformerConfig::melWindow / 2;
    if (realSamplesReceived_ < halfWindow)
        return true;
    const std::int64_t available = (realSamplesReceived_ - halfWindow) / SortformerConfig::melStride + 1;
    const std::int64_t fresh = available - melFramesEmitted_;
    if (fresh > 0)
        emitMelFramesLocked(fresh);
    return true;
}

void SortformerDiarizer::resetMelStreamLocked() {
    featureBuffer_.clear();
    startFeat_ = 0;
    lastAudioSample_ = 0.0f;
    melFramesEmitted_ = 0;
    melInputExhausted_ = false;
    warnedDroppedAudio_ = false;
    realSamplesReceived_ = 0;
    sourceStream_.reset();
    // Half an FFT of zeros centres the first frame on the first real sample.
    audioBuffer_.assign(kSortformerHalfFFT, 0.0f);
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    numFramesProcessed_ = 0;
    finalized_ = false;
    timeline_.reset(keepingSpeakers);
    featureBuffer_.reserve(static_cast<std::size_t>(config_.chunkMelFrames() + config_.coreFrames()) *
                           SortformerConfig::melFeatures);
}

void SortformerDiarizer::emitMelFramesLocked(std::int64_t count) {
    auto frames = melSpectrogram_.computeFlatTransposed(
        audioBuffer_, lastAudioSample_, AudioMelSpectrogram::PaddingMode::prePadded, static_cast<int>(count));
    featureBuffer_.append(std::span<const float>(frames.mel)
                              .first(static_cast<std::size_t>(count * SortformerConfig::melFeatures)));
    const auto consumed =
        std::min(audioBuffer_.size(), static_cast<std::size_t>(count * SortformerConfig::melStride));
    if (consumed > 0)
        lastAudioSample_ = audioBuffer_[consumed - 1];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
    melFramesEmitted_ += count;
}

void SortformerDiarizer::padAndEmitRemainingMelLocked() {
    if (melInputExhausted_)
        return;
    melInputExhausted_ = true;
    if (realSamplesReceived_ <= 0)
        return;
    const std::int64_t total = (realSamplesReceived_ + 2 * kSortformerHalfFFT - SortformerConfig::melWindow) /
                                   SortformerConfig::melStride +
                               1;
    const std::int64_t remaining = total - melFramesEmitted_;
    if (remaining <= 0)
        return;
    // Each pad sample is 0.97 times the one before, so that the pre-emphasised padding is silent.
    float pad = audioBuffer_.empty() ? 0.0f : audioBuffer_.back();
    for (int i = 0; i < kSortformerHalfFFT; ++i) {
        pad = pad * 0.97f;
        audioBuffer_.push_back(pad);
    }
    emitMelFramesLocked(remaining);
}

bool SortformerDiarizer::nextChunkFeaturesLocked(std::vector<float> &window, int &melLength) {
    const std::int64_t width = SortformerConfig::melFeatures;
    const std::int64_t lc = std::max(0, config_.chunkLeftContext) * SortformerConfig::subsamplingFactor;
    const std::int64_t rc = std::max(0, config_.chunkRightContext) * SortformerConfig::subsamplingFactor;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / width;
    const std::int64_t end = std::min(available, startFeat_ + config_.coreFrames());
    if (startFeat_ >= end || available < end + rc)
        return false;
    const std::int64_t lo = std::min(startFeat_, lc);
    const std::int64_t first = startFeat_ - lo;
    window.assign(featureBuffer_.begin() + static_cast<std::ptrdiff_t>(first * width),
                  featureBuffer_.begin() + static_cast<std::ptrdiff_t>((end + rc) * width));
    melLength = static_cast<int>(end + rc - first);
    return true;
}

void SortformerDiarizer::advancePastChunkLocked() {
    const std::int64_t width = SortformerConfig::melFeatures;
    const std::int64_t lc = std::max(0, config_.chunkLeftContext) * SortformerConfig::subsamplingFactor;
    const std::int64_t available = static_cast<std::int64_t>(featureBuffer_.size()) / width;
    const std::int64_t end = std::min(available, startFeat_ + config_.coreFrames());
    startFeat_ = end;
    // Only one left context stays before the next core.
    if (end - lc >= 1) {
        featureBuffer_.dropFront(static_cast<std::size_t>((end - lc) * width));
        startFeat_ -= end - lc;
    }
}

std::vector<float>
SortformerDiarizer::chunkEmbeddings(const SortformerModels::MainModelOutput &output) const {
    // A negative length reads as none; never more than the output holds.
    const std::size_t wanted =
        static_cast<std::size_t>(std::max(0, output.chunkLength)) * SortformerConfig::preEncoderDims;
    const std::size_t count = std::min(wanted, output.chunkEmbeddings.size());
    return {output.chunkEmbeddings.begin(),
            output.chunkEmbeddings.begin() + static_cast<std::ptrdiff_t>(count)};
}

bool SortformerDiarizer::chunkReadyLocked() const {
    const std::int64_t rc = std::max(0, config_.chunkRightContext) * SortformerConfig::subsamplingFactor;
    const std::int64_t available =
        static_cast<std::int64_t>(featureBuffer_.size()) / SortformerConfig::melFeatures;
    const std::int64_t end = std::min(available, startFeat_ + config_.coreFrames());
    return startFeat_ < end && available >= end + rc;
}

std::optional<DiarizerChunkResult>
SortformerDiarizer::makeStreamingChunkLocked(const std::stop_token &stopToken, bool &cancelled,
                                             std::exception_ptr &failure) {
    if (!models_)
        throw SortformerError(SortformerError::Case::notInitialized);
    cancelled = false;
    failure = nullptr;
    std::vector<float> finalized, tentative, window;
    std::int64_t finalizedFrames = 0;
    int melLength = 0;
    while (chunkReadyLocked()) {
        // Checked before the window is taken: a cancelled call leaves it for the next one.
        if (stopToken.stop_requested()) {
            cancelled = true;
            break;
        }
        nextChunkFeaturesLocked(window, melLength);
        StreamingUpdateResult result;
        try {
            const auto output =
                models_->runMainModel(window, melLength, state_.spkcache, state_.spkcacheLength, state_.fifo,
                                      state_.fifoLength, config_);
            const auto embeddings = chunkEmbeddings(output);
            const int left = diarizerChunkIndex_ == 0 ? 0 : config_.chunkLeftContext;
            result = stateUpdater_.streamingUpdate(state_, embeddings, output.predictions, left,
                                                   config_.chunkRightContext);
        } catch (...) {
            // The window stays for the next call; the chunks that ran before it are returned.
            failure = std::current_exception();
            break;
        }
        advancePastChunkLocked();
        finalized.insert(finalized.end(), result.confirmed.begin(), result.confirmed.end());
        finalizedFrames += result.confirmedFrameCount();
        tentative = std::move(result.tentative);
        ++diarizerChunkIndex_;
    }
    if (finalized.empty())
        return std::nullopt;
    const auto tentativeFrames = static_cast<std::int64_t>(tentative.size()) / SortformerConfig::numSpeakers;
    return DiarizerChunkResult(numFramesProcessed_, std::move(finalized), finalizedFrames,
                               std::move(tentative), tentativeFrames);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked(const std::stop_token &stopToken) {
    bool cancelled = false;
    std::exception_ptr failure;
    auto chunk = makeStreamingChunkLocked(stopToken, cancelled, failure);
    std::optional<DiarizerTimelineUpdate> update;
    if (chunk) {
        // Chunks that ran before a cancellation or a failure reach the timeline: their windows are gone.
        numFramesProcessed_ += chunk->finalizedFrameCount;
        update = timeline_.addChunk(*chunk);
    }
    if (failure)
        std::rethrow_exception(failure);
    if (cancelled)
        throw CancellationError();
    return update;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::stop_token stopToken) {
    const auto lock = operationLock("process()");
    return processLocked(stopToken);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::stop_token stopToken) {
    sortformerRequireFinite(samples);
    const auto lock = operationLock("process()");
    if (!addSourceAudioLocked(samples, sourceSampleRate))
        return std::nullopt;
    return processLocked(stopToken);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeSession(std::stop_token stopToken) {
    const auto lock = operationLock("finalizeSession()");
    if (!models_)
        throw SortformerError(SortformerError::Case::notInitialized);
    if (finalized_)
        return std::nullopt;
    // The resampler's held-back tail is the end of the session's audio.
    if (!melInputExhausted_)
        addAudioLocked(sourceStream_.finish());
    padAndEmitRemainingMelLocked();
    std::vector<float> all, lastTentative;
    bool ran = false;
    for (;;) {
        bool cancelled = false;
        std::exception_ptr failure;
        auto chunk = makeStreamingChunkLocked(stopToken, cancelled, failure);
        if (chunk) {
            ran = true;
            all.insert(all.end(), chunk->finalizedPredictions.begin(), chunk->finalizedPredictions.end());
            numFramesProcessed_ += chunk->finalizedFrameCount;
            lastTentative = std::move(chunk->tentativePredictions);
        }
        if (cancelled || failure) {
            // What ran reaches the timeline, its look-ahead still tentative; the windows left wait for
            // a retried finalizeSession(), which takes that look-ahead when none remain.
            if (ran)
                timeline_.addPredictions(std::move(all), std::move(lastTentative));
            if (failure)
                std::rethrow_exception(failure);
            throw CancellationError();
        }
        if (!chunk)
            break;
    }
    if (!ran)
        lastTentative = timeline_.tentativePredictions();
    // The look-ahead of the last chunk becomes final as it is.
    all.insert(all.end(), lastTentative.begin(), lastTentative.end());
    numFramesProcessed_ += static_cast<std::int64_t>(lastTentative.size()) / SortformerConfig::numSpeakers;
    std::optional<DiarizerTimelineUpdate> update;
    if (!all.empty())
        update = timeline_.addPredictions(std::move(all), {});
    timeline_.finalize();
    finalized_ = true;
    return update;
}

DiarizerTimeline &
SortformerDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                    std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                    ProgressCallback progressCallback, std::stop_token stopToken) {
    sortformerRequireFinite(samples);
    const auto audio = normalizeSamples(samples, sourceSampleRate);
    const auto lock = operationLock("processComplete()");
    if (!models_)
        throw SortformerError(SortformerError::Case::notInitialized);
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers
                                              : realSamplesReceived_ == 0 && diarizerChunkIndex_ == 0;
    if (!keep)
        state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    // A stopped or failed recording leaves the session as it was started (the speaker cache too), so
    // a rerun decides which speakers to keep as this call did.
    const SortformerStreamingState startState = state_;
    std::set<int> kept;
    for (const auto &[slot, speaker] : timeline_.speakers())
        kept.insert(slot);
    try {
        SortformerFeatureLoader loader(config_, audio);
        std::vector<float> all, last;
        std::int64_t chunks = 0;
        const auto total = static_cast<std::int64_t>(audio.size());
        const int factor = SortformerConfig::subsamplingFactor;
        while (auto chunk = loader.next()) {
            sortformerCheckCancellation(stopToken);
            const auto output =
                models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache,
                                      state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
            const auto embeddings = chunkEmbeddings(output);
            auto result = stateUpdater_.streamingUpdate(state_, embeddings, output.predictions,
                                                        (chunk->leftOffset + factor / 2) / factor,
                                                        (chunk->rightOffset + factor - 1) / factor);
            all.insert(all.end(), result.confirmed.begin(), result.confirmed.end());
            last = std::move(result.tentative);
            ++diarizerChunkIndex_;
            ++chunks;
            if (progressCallback) {
                progressThread_ = std::this_thread::get_id();
                struct EndCallback {
                    std::atomic<std::thread::id> &thread;
                    ~EndCallback() { thread = std::thread::id(); }
                } endCallback{progressThread_};
                progressCallback(
                    std::min(total, diarizerChunkIndex_ * config_.coreFrames() * SortformerConfig::melStride),
                    total, chunks);
            }
        }
        const auto totalProbs = static_cast<std::int64_t>(all.size() + last.size());
        numFramesProcessed_ = totalProbs / SortformerConfig::numSpeakers;
        if (config_.debugMode) {
            // Standard output may be a protocol channel: the debug line goes to standard error.
            std::fprintf(stderr,
                         "[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%lld, totalFrames=%lld\n",
                         static_cast<long long>(diarizerChunkIndex_), static_cast<long long>(totalProbs),
                         static_cast<long long>(numFramesProcessed_));
            std::fflush(stderr);
        }
        timeline_.rebuild(std::move(all), std::move(last), keep, finalizeOnCompletion);
    } catch (...) {
        state_ = startState;
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
        timeline_.resetKeepingSpeakersWhere(
            [&kept](const DiarizerSpeaker &speaker) { return kept.contains(speaker.index()); });
        throw;
    }
    return timeline_;
}

DiarizerTimeline &SortformerDiarizer::processComplete(const std::filesystem::path &audioFile,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback,
                                                      std::stop_token stopToken) {
    const AudioConverter converter(static_cast<double>(SortformerConfig::sampleRate));
    const auto samples = converter.resampleAudioFile(audioFile);
    return processComplete(samples, std::nullopt, keepingEnrolledSpeakers, finalizeOnCompletion,
                           std::move(progressCallback), std::move(stopToken));
}

void SortformerDiarizer::reset() {
    const auto lock = operationLock("reset()");
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    const auto lock = operationLock("cleanup()");
    cleanups_.advance();
    models_.reset();
    available_ = false;
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> audio,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> named,
                                                                   bool overwritingAssignedSpeakerName,
                                                                   std::stop_token stopToken) {
    const std::string namePart = sortformerNamePart(named);
    if (audio.empty()) {
        logger_.warning("Failed to enroll speaker " + namePart + " because no speech detected");
        return nullptr;
    }
    sortformerRequireFinite(audio);
    const auto samples = normalizeSamples(audio, sourceSampleRate);
    const auto lock = operationLock("enrollSpeaker()");
    if (!models_)
        throw SortformerError(SortformerError::Case::notInitialized);
    if (timeline_.hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_.reset(true);
    std::set<int> kept;
    for (const auto &[slot, speaker] : timeline_.speakers())
        kept.insert(slot);

    // Whatever happens, the session is left empty; the speaker state keeps the enrolment audio.
    // The emptied session is open again, even after a finalizeSession().
    const SortformerScopeExit leaveEmpty([this] {
        resetMelStreamLocked();
        diarizerChunkIndex_ = 0;
        numFramesProcessed_ = 0;
        finalized_ = false;
    });
    const auto keepOnly = [&kept](const DiarizerSpeaker &speaker) { return kept.contains(speaker.index()); };

    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    realSamplesReceived_ = static_cast<std::int64_t>(samples.size());
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    padAndEmitRemainingMelLocked();

    std::map<int, std::int64_t> tally;
    std::optional<DiarizerTimelineUpdate> lastUpdate;
    for (;;) {
        bool cancelled = false;
        std::exception_ptr failure;
        auto chunk = makeStreamingChunkLocked(stopToken, cancelled, failure);
        if (failure)
            std::rethrow_exception(failure);
        if (cancelled)
            throw CancellationError();
        if (!chunk)
            break;
        numFramesProcessed_ += chunk->finalizedFrameCount;
        lastUpdate = timeline_.addChunk(*chunk);
        for (const auto &segment : lastUpdate->finalizedSegments)
            tally[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    }
    if (!lastUpdate) {
        const float needed = SortformerConfig::frameDurationSeconds() *
                             static_cast<float>(config_.chunkLen + config_.chunkRightContext);
        logger_.warning("Failed to enroll speaker " + namePart + ": not enough audio was provided. " +
                        "Please provide at least " + sortformerFormatted("%.2f", needed) +
                        " seconds of speech.");
        return nullptr;
    }
    for (const auto &segment : lastUpdate->tentativeSegments)
        tally[segment.speakerIndex] += segment.endFrame - segment.startFrame;

    // The largest tally; among equal ones the lowest slot, so that enrolment is deterministic.
    std::optional<int> best;
    std::int64_t bestFrames = 0;
    for (const auto &[slot, frames] : tally)
        if (frames > bestFrames) {
            best = slot;
            bestFrames = frames;
        }

    std::shared_ptr<DiarizerSpeaker> enrolled;
    if (!best) {
        logger_.warning("Failed to enroll speaker " + namePart + " because no speech detected");
    } else {
        const auto speakers = timeline_.speakers();
        const auto occupant = speakers.find(*best);
        const auto occupantName =
            occupant != speakers.end() ? occupant->second->name() : std::optional<std::string>();
        if (occupantName && !overwritingAssignedSpeakerName) {
            logger_.warning("Failed to enroll speaker " + namePart + ": diarizer matched existing speaker '" +
                            *occupantName + "' " + "at index " + std::to_string(*best) +
                            " and overwritingAssignedSpeakerName=false");
            timeline_.resetKeepingSpeakersWhere(keepOnly);
            return nullptr;
        }
        if (occupantName)
            logger_.warning("Newly-enrolled speaker " + namePart + " will overwrite the old one named " +
                            *occupantName + " at index " + std::to_string(*best));
        enrolled = timeline_.upsertSpeaker(named, *best);
        if (enrolled)
            kept.insert(*best);
    }
    timeline_.resetKeepingSpeakersWhere(keepOnly);
    logger_.info(
        "Enrolled speaker " + namePart + " with " + std::to_string(samples.size()) + " samples " + "(" +
        sortformerFormatted("%.1f", static_cast<double>(static_cast<float>(samples.size()) /
                                                        static_cast<float>(SortformerConfig::sampleRate))) +
        "s), " + "spkcache=" + std::to_string(state_.spkcacheLength) +
        ", fifo=" + std::to_string(state_.fifoLength));
    return enrolled;
}

} // namespace DuzezorEduzu
