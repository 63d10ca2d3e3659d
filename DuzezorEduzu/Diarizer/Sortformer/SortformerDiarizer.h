#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "DuzezorEduzu/Diarizer/Diarizer.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStateUpdater.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerStreamingState.h"
#include "DuzezorEduzu/Diarizer/SourceRateStream.h"
#include "DuzezorEduzu/Shared/Audio/AudioMelSpectrogram.h"
#include "DuzezorEduzu/Shared/Audio/FrontTrimmedBuffer.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/ResetCount.h"

namespace DuzezorEduzu {

// The streaming Sortformer diarizer: audio in pieces of any size and rate becomes log-mel frames as
// it arrives, one model run per chunk of frames updates the speaker cache and FIFO, and the chunk's
// speaker probabilities (core frames final, look-ahead tentative) go to the timeline. Pieces at another
// rate go through one resampler per session, so the timeline matches the recording converted at once;
// finalizeSession() takes its held-back tail, and reset(), processComplete() and an enrolment drop it. One
// lock serialises every operation; the timeline's own lock is taken inside it. isAvailable(),
// numFramesProcessed() and timeline() never wait for it, so a progress callback may read them; an
// operation called from the progress callback is refused (SortformerError invalidState) instead of
// waiting for the run that called it.
class SortformerDiarizer final : public Diarizer {
public:
    // The timeline takes the model's slot count and frame duration; pads and lengths stay in frames.
    explicit SortformerDiarizer(
        SortformerConfig config = SortformerConfig::defaultConfig(),
        DiarizerTimelineConfig timelineConfig = DiarizerTimelineConfig::sortformerDefault());

    // Loads outside the lock; a failed load leaves the diarizer as it was, and so does a load
    // overtaken by a cleanup(), which throws SortformerError notInitialized.
    void initialize(const std::filesystem::path &mainModelPath,
                    std::optional<platform::coreml::MLComputeUnits> computeUnits = std::nullopt);
    void initialize(SortformerModels models);

    bool isAvailable() const override;
    std::int64_t numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override { return SortformerConfig::sampleRate; }
    std::optional<double> modelFrameHz() const override {
        return 1.0 / static_cast<double>(SortformerConfig::frameDurationSeconds());
    }
    std::optional<int> numSpeakers() const override { return SortformerConfig::numSpeakers; }
    DiarizerTimeline &timeline() override { return timeline_; }
    const SortformerConfig &config() const { return config_; }
    SortformerStreamingState state() const;

    // 16 kHz samples; never fails.
    void addAudio(std::span<const float> samples);
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stopToken) override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  std::stop_token stopToken) override;
    // Enrolled speakers by default only while the session is empty; a stopped or failed call leaves
    // an empty timeline with the speakers it kept and no frames processed (Diarizer::processComplete).
    DiarizerTimeline &processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                      std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                      ProgressCallback progressCallback,
                                      std::stop_token stopToken) override;
    DiarizerTimeline &processComplete(const std::filesystem::path &audioFile,
                                      std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                      ProgressCallback progressCallback,
                                      std::stop_token stopToken) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName,
                                                   std::stop_token stopToken) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stopToken) override;

private:
    std::vector<float> normalizeSamples(std::span<const float> samples,
                                        std::optional<double> sourceSampleRate) const;
    void validateConfigMatch(const SortformerModels &models) const;
    void installLocked(SortformerModels models);
    // False when the audio was dropped because the stream has ended.
    bool addAudioLocked(std::span<const float> samples);
    // Through the session's resampler when the samples are at another rate.
    bool addSourceAudioLocked(std::span<const float> samples, std::optional<double> sourceSampleRate);
    void resetMelStreamLocked();
    void resetBuffersLocked(bool keepingSpeakers);
    void emitMelFramesLocked(std::int64_t count);
    void padAndEmitRemainingMelLocked();
    // The next window, left in the buffer until advancePastChunkLocked() once it has run.
    bool nextChunkFeaturesLocked(std::vector<float> &window, int &melLength);
    void advancePastChunkLocked();
    // Whether a full window is buffered for the next chunk.
    bool chunkReadyLocked() const;
    // Runs every ready chunk; a stop ends the run before the next window is taken (`cancelled`), and
    // a failed window ends it with that window left for the next call (`failure`), both returning
    // what ran before.
    std::optional<DiarizerChunkResult> makeStreamingChunkLocked(const std::stop_token &stopToken,
                                                                bool &cancelled, std::exception_ptr &failure);
    std::optional<DiarizerTimelineUpdate> processLocked(const std::stop_token &stopToken);
    std::vector<float> chunkEmbeddings(const SortformerModels::MainModelOutput &output) const;

    // Takes lock_ for an operation; refused on the thread that runs a progress callback.
    std::unique_lock<std::mutex> operationLock(const char *operation) const;

    mutable std::mutex lock_;
    // The thread inside a progress callback, while one runs.
    std::atomic<std::thread::id> progressThread_{};
    DiarizerTimeline timeline_;
    SortformerStreamingState state_;
    std::atomic<std::int64_t> numFramesProcessed_{0};
    std::int64_t realSamplesReceived_ = 0;
    bool finalized_ = false;
    const SortformerConfig config_;
    AppLogger logger_;
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    std::atomic<bool> available_{false}; // models_ holds models
    // Advanced under lock_ by cleanup(); a path initialize() marks it before loading, without the lock,
    // and installs only while the mark is current.
    platform::sys::ResetCount cleanups_;
    AudioMelSpectrogram melSpectrogram_;
    SourceRateStream sourceStream_{static_cast<double>(SortformerConfig::sampleRate)};
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0.0f;
    std::int64_t melFramesEmitted_ = 0;
    bool melInputExhausted_ = false;
    bool warnedDroppedAudio_ = false;
    FrontTrimmedBuffer<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
    std::int64_t diarizerChunkIndex_ = 0;
};

} // namespace DuzezorEduzu
