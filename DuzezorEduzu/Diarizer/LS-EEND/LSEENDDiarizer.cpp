#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDError.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"

namespace DuzezorEduzu {

namespace {

DiarizerTimelineConfig lseendDefaultTimelineConfig() {
    return DiarizerTimelineConfig(1, 0.1f);
}

} // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig ? std::move(*timelineConfig) : lseendDefaultTimelineConfig()),
      logger_("LSEENDDiarizer") {}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::move(timelineConfig)) {
    installModel(std::move(model));
}

LSEENDDiarizer::LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                               std::optional<DiarizerTimelineConfig> timelineConfig,
                               const ModelHub::CallOptions &options)
    : LSEENDDiarizer(LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt,
                                                      platform::coreml::MLComputeUnits::cpuOnly, {}, options),
                     std::move(timelineConfig)) {}

void LSEENDDiarizer::refuseFromProgressCallback(const char *operation) const {
    if (inProgressCallback_)
        throw std::logic_error(std::string("LS-EEND diarizer: ") + operation +
                               " called from the progress callback of a running diarization");
}

void LSEENDDiarizer::installModel(std::shared_ptr<LSEENDModel> model) {
    if (!model)
        throw LSEENDError::notInitialized();
    const LSEENDMetadata &metadata = model->metadata();
    // Built first: when it fails nothing else changes.
    auto session = std::make_unique<LSEENDFeatureProvider>(metadata);
    DiarizerTimelineConfig config = timelineConfig_;
    config.setNumSpeakers(metadata.maxSpeakers);
    config.setFrameDurationSeconds(metadata.frameDurationSeconds);
    // Last of the steps that can fail (it refuses a bad configuration before changing anything).
    timeline_.reconfigure(config);

    model_ = std::move(model);
    session_ = std::move(session);
    timelineConfig_ = std::move(config);
    targetSampleRate_ = metadata.sampleRate;
    modelFrameHz_ = 1.0 / static_cast<double>(metadata.frameDurationSeconds);
    numSpeakers_ = metadata.maxSpeakers;
    isAvailable_ = true;
}

void LSEENDDiarizer::startWith(std::shared_ptr<LSEENDModel> model) {
    installModel(std::move(model));
    session_->reset();
    framesFedToModel_ = 0;
    audioSamples_ = 0;
    finalized_ = false;
    warnedDroppedAudio_ = false;
    lostChunk_ = false;
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    refuseFromProgressCallback("initialize()");
    std::lock_guard lock(installMutex_);
    startWith(std::move(model));
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path> &cacheDirectory,
                                platform::coreml::MLComputeUnits computeUnits,
                                DownloadProgressHandler progressHandler,
                                const ModelHub::CallOptions &options) {
    const auto startedAt = cleanups_.mark();
    // Loaded without the lock, so a cleanup() from the progress handler or another thread goes through.
    auto model = LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits,
                                                  std::move(progressHandler), options);
    refuseFromProgressCallback("initialize()");
    std::lock_guard lock(installMutex_);
    // A cleanup() since the load began is the caller's last word: what was loaded is dropped.
    if (!cleanups_.isCurrent(startedAt))
        throw LSEENDError::cleanedUpWhileLoading();
    startWith(std::move(model));
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const {
    return timeline_.numFinalizedFrames();
}

void LSEENDDiarizer::refuseLostChunk() const {
    if (lostChunk_)
        throw LSEENDError::inferenceFailed(
            "a chunk of this stream was lost when its model run failed, so later frames would land "
            "early; call reset() to start a new stream");
}

std::int64_t LSEENDDiarizer::audioFrames() const {
    const LSEENDMetadata &metadata = model_->metadata();
    const std::int64_t samplesPerFrame = static_cast<std::int64_t>(metadata.hopLength) * metadata.subsampling;
    return (audioSamples_ + samplesPerFrame - 1) / samplesPerFrame;
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::flush(bool recordFrames,
                                                            const ProgressCallback &progressCallback,
                                                            const std::stop_token &stopToken,
                                                            std::optional<std::int64_t> frameLimit) {
    if (!session_ || !model_)
        throw LSEENDError::notInitialized();
    refuseLostChunk();
    const LSEENDMetadata &metadata = model_->metadata();
    const std::int64_t samplesPerChunk =
        static_cast<std::int64_t>(metadata.hopLength) * metadata.subsampling * metadata.chunkSize;
    const std::int64_t ready = session_->readyChunks();
    const std::int64_t totalSamples = ready * samplesPerChunk;
    std::vector<float> predictions;
    predictions.reserve(static_cast<std::size_t>(ready * metadata.maxSpeakers * metadata.chunkSize));
    // The chunks already run are handed over on every way out: the front end and the model state
    // have moved past them, so dropping them would shift every later frame.
    const auto handOver = [&]() -> std::optional<DiarizerTimelineUpdate> {
        if (frameLimit) {
            const std::int64_t room = std::max<std::int64_t>(0, *frameLimit - timeline_.numFinalizedFrames());
            const auto kept = static_cast<std::size_t>(room) * static_cast<std::size_t>(metadata.maxSpeakers);
            if (predictions.size() > kept)
                predictions.resize(kept);
        }
        if (predictions.empty())
            return std::nullopt;
        return timeline_.addPredictions(std::move(predictions), {});
    };
    std::int64_t chunks = 0;
    while (true) {
        // Checked only while a chunk waits, so a cancelled call never drops one it has not run.
        if (stopToken.stop_requested() && session_->readyChunks() > 0) {
            handOver();
            throw CancellationError();
        }
        std::vector<float> probabilities;
        try {
            const auto input = session_->emitNextChunk();
            if (!input)
                break;
            if (recordFrames) {
                input->setWarmupFrames(static_cast<int>(std::max<std::int64_t>(
                    0, std::min<std::int64_t>(metadata.chunkSize, metadata.convDelay - framesFedToModel_))));
                framesFedToModel_ += metadata.chunkSize;
            }
            probabilities = model_->predict(*input);
        } catch (...) {
            // The front end has let go of the chunk the model did not run.
            lostChunk_ = true;
            handOver();
            throw;
        }
        predictions.insert(predictions.end(), probabilities.begin(), probabilities.end());
        ++chunks;
        if (progressCallback) {
            inProgressCallback_ = true;
            struct EndCallback {
                bool &flag;
                ~EndCallback() { flag = false; }
            } endCallback{inProgressCallback_};
            try {
                progressCallback(chunks * samplesPerChunk, totalSamples, chunks);
            } catch (...) {
                handOver();
                throw;
            }
        }
    }
    return handOver();
}

void LSEENDDiarizer::flush(bool recordFrames, bool finalizeOnCompletion,
                           const ProgressCallback &progressCallback, const std::stop_token &stopToken) {
    if (!session_)
        throw LSEENDError::notInitialized();
    if (finalizeOnCompletion)
        session_->drainRightContextWithSilence(true);
    flush(recordFrames, progressCallback, stopToken,
          finalizeOnCompletion && model_ ? std::optional<std::int64_t>(audioFrames()) : std::nullopt);
    if (finalizeOnCompletion) {
        timeline_.finalize();
        finalized_ = true;
    }
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    refuseFromProgressCallback("addAudio()");
    if (samples.empty())
        return;
    if (!session_)
        throw LSEENDError::notInitialized();
    // A finished stream takes nothing more, as the streaming Sortformer diarizer: appended after the
    // padding of the finish, the audio would land late by that padding on a timeline already final.
    if (finalized_) {
        if (!warnedDroppedAudio_)
            logger_.warning("Audio added after finalizeSession is ignored; call reset() to start a new session");
        warnedDroppedAudio_ = true;
        return;
    }
    audioSamples_ += session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::stop_token stopToken) {
    refuseFromProgressCallback("process()");
    return flush(true, nullptr, stopToken);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate,
                                                              std::stop_token stopToken) {
    addAudio(samples, sourceSampleRate);
    return process(std::move(stopToken));
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession(std::stop_token stopToken) {
    refuseFromProgressCallback("finalizeSession()");
    if (finalized_)
        return std::nullopt;
    if (!session_)
        throw LSEENDError::notInitialized();
    refuseLostChunk();
    // The resampler's tail is the end of the session's audio; queued before the rewind point, so a
    // retried finish still has it.
    audioSamples_ += session_->finishSourceStream();
    // A stopped or failed finish leaves the stream as it found it, so a retry pads it once.
    const auto rewind = rewindPoint();
    std::optional<DiarizerTimelineUpdate> update;
    try {
        session_->drainRightContextWithSilence(true);
        update = flush(true, nullptr, stopToken, model_ ? std::optional<std::int64_t>(audioFrames()) : std::nullopt);
        timeline_.finalize();
    } catch (...) {
        rewindTo(rewind);
        throw;
    }
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::startCompleteSession(std::optional<bool> keepingEnrolledSpeakers) {
    refuseFromProgressCallback("processComplete()");
    if (!session_ || !model_)
        throw LSEENDError::notInitialized();
    const bool keep = keepingEnrolledSpeakers ? *keepingEnrolledSpeakers : !timeline_.hasSegments();
    session_->reset();
    framesFedToModel_ = 0;
    audioSamples_ = 0;
    finalized_ = false;
    warnedDroppedAudio_ = false;
    lostChunk_ = false;
    timeline_.reset(keep);
}

void LSEENDDiarizer::runCompleteSession(std::span<const float> audio, bool finalizeOnCompletion,
                                        const ProgressCallback &progressCallback,
                                        const std::stop_token &stopToken) {
    std::set<int> kept;
    for (const auto &[slot, speaker] : timeline_.speakers())
        kept.insert(slot);
    try {
        addAudio(audio, std::nullopt);
        flush(true, finalizeOnCompletion, progressCallback, stopToken);
    } catch (...) {
        // A stopped or failed recording leaves the session as it was started: a rerun then decides
        // which speakers to keep as this call did.
        session_->reset();
        framesFedToModel_ = 0;
        audioSamples_ = 0;
        finalized_ = false;
        lostChunk_ = false;
        timeline_.resetKeepingSpeakersWhere(
            [&kept](const DiarizerSpeaker &speaker) { return kept.contains(speaker.index()); });
        throw;
    }
}

DiarizerTimeline &
LSEENDDiarizer::processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                ProgressCallback progressCallback, std::stop_token stopToken) {
    refuseFromProgressCallback("processComplete()");
    if (!session_ || !model_)
        throw LSEENDError::notInitialized();
    // Checked and converted before the session is started over, so a refusal keeps the last results.
    LSEENDFeatureProvider::requireFiniteSamples(samples);
    std::vector<float> converted;
    std::span<const float> audio = samples;
    const auto targetRate = static_cast<double>(model_->metadata().sampleRate);
    if (sourceSampleRate && !samples.empty() && *sourceSampleRate != targetRate) {
        converted = session_->converter().resample(std::vector<float>(samples.begin(), samples.end()),
                                                   *sourceSampleRate);
        audio = converted;
    }
    startCompleteSession(keepingEnrolledSpeakers);
    runCompleteSession(audio, finalizeOnCompletion, progressCallback, stopToken);
    return timeline_;
}

DiarizerTimeline &LSEENDDiarizer::processComplete(const std::filesystem::path &audioFile,
                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                  bool finalizeOnCompletion,
                                                  ProgressCallback progressCallback,
                                                  std::stop_token stopToken) {
    refuseFromProgressCallback("processComplete()");
    if (!session_ || !model_)
        throw LSEENDError::notInitialized();
    // Read and converted before the session is started over, so a missing or bad file keeps the last
    // results and the enrolled speakers.
    const auto samples = session_->converter().resampleAudioFile(audioFile);
    LSEENDFeatureProvider::requireFiniteSamples(samples);
    startCompleteSession(keepingEnrolledSpeakers);
    runCompleteSession(samples, finalizeOnCompletion, progressCallback, stopToken);
    return timeline_;
}

void LSEENDDiarizer::reset() {
    refuseFromProgressCallback("reset()");
    if (session_)
        session_->reset();
    framesFedToModel_ = 0;
    audioSamples_ = 0;
    finalized_ = false;
    warnedDroppedAudio_ = false;
    lostChunk_ = false;
    timeline_.reset(false);
}

void LSEENDDiarizer::cleanup() {
    refuseFromProgressCallback("cleanup()");
    std::lock_guard lock(installMutex_);
    cleanups_.advance();
    if (session_)
        session_->reset();
    framesFedToModel_ = 0;
    audioSamples_ = 0;
    finalized_ = false;
    warnedDroppedAudio_ = false;
    lostChunk_ = false;
    model_.reset();
    session_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    targetSampleRate_.reset();
    isAvailable_ = false;
}

LSEENDDiarizer::RewindPoint LSEENDDiarizer::rewindPoint() const {
    return {session_->takeSnapshot(), timeline_.takeSnapshot(), framesFedToModel_, audioSamples_};
}

void LSEENDDiarizer::rewindTo(const RewindPoint &point) {
    session_->rollback(point.provider, false);
    timeline_.rollback(point.timeline, false);
    framesFedToModel_ = point.framesFedToModel;
    audioSamples_ = point.audioSamples;
    // The model state is back from before any chunk was let go.
    lostChunk_ = false;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> audio,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> named,
                                                               bool overwritingAssignedSpeakerName,
                                                               std::stop_token stopToken) {
    refuseFromProgressCallback("enrollSpeaker()");
    if (!session_)
        throw LSEENDError::notInitialized();
    // Refused before the current stream is finished.
    LSEENDFeatureProvider::requireFiniteSamples(audio);
    refuseLostChunk();
    // The enrolment clip is converted on its own; the stream's held-back tail ends the stream before it.
    std::vector<float> clip(audio.begin(), audio.end());
    if (sourceSampleRate)
        clip = session_->converter().resample(clip, *sourceSampleRate);
    audioSamples_ += session_->finishSourceStream();
    const auto rewind = rewindPoint();
    if (timeline_.hasSegments())
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

    std::set<int> taken;
    std::optional<DiarizerTimelineUpdate> update;
    // A stop or a failure on the way rewinds too: the padding and the enrolment audio never stay in
    // the stream.
    try {
        // The current stream is finished first, so the enrolment audio starts a chunk of its own.
        session_->drainRightContextWithSilence(true);
        flush(true, nullptr, stopToken);

        for (const auto &[slot, speaker] : timeline_.speakers())
            if (!named || speaker->name())
                taken.insert(slot);

        session_->enqueueAudio(clip, std::nullopt, false);
        session_->drainRightContextWithSilence(true);
        update = flush(false, nullptr, stopToken);
    } catch (...) {
        rewindTo(rewind);
        throw;
    }

    const auto rollback = [&]() -> std::shared_ptr<DiarizerSpeaker> {
        rewindTo(rewind);
        return nullptr;
    };
    if (!update || update->finalizedSegments.empty())
        return rollback();

    std::map<int, float> scores;
    for (const auto *segments : {&update->finalizedSegments, &update->tentativeSegments})
        for (const auto &segment : *segments)
            scores[segment.speakerIndex] +=
                segment.activity * static_cast<float>(segment.endFrame - segment.startFrame);

    // A free slot beats a taken one; within a class the higher score wins, the lower slot on a tie.
    int chosen = scores.begin()->first;
    for (const auto &[slot, score] : scores) {
        const bool slotFree = !taken.contains(slot);
        const bool chosenFree = !taken.contains(chosen);
        if ((slotFree && !chosenFree) || (slotFree == chosenFree && score > scores.at(chosen)))
            chosen = slot;
    }
    if (named && !overwritingAssignedSpeakerName && taken.contains(chosen))
        return rollback();
    auto speaker = timeline_.upsertSpeaker(named, chosen);
    if (!speaker)
        return rollback();
    timeline_.reset(true);
    framesFedToModel_ = 0;
    audioSamples_ = 0;
    // The enrolment starts the timeline over: a stream finished before it is a new one now.
    finalized_ = false;
    warnedDroppedAudio_ = false;
    return speaker;
}

} // namespace DuzezorEduzu
