#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "DuzezorEduzu/Diarizer/Diarizer.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDFeatureProvider.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDModel.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/sys/ResetCount.h"

namespace DuzezorEduzu {

// The LS-EEND diarizer: audio goes into the feature front end, every full chunk runs through the
// model, and all per-frame speaker probabilities of one call reach the timeline together as final
// (the model never revises a frame). Pieces at another rate go through one resampler per session,
// so the timeline matches the recording converted at once; finalizeSession() and an enrolment take
// its held-back tail, reset() and processComplete() drop it. The front end, the model and the timeline lock
// their own operations, and the diarizer is driven from one thread at a time, but for a cleanup() that comes
// from another thread while a hub initialize() loads: one lock orders installing a model against
// cleanup(), and it is never held over the load. A progress callback may read the getters and the
// timeline; an operation called from it is refused (std::logic_error), since it would change the
// session under the run that called it.
class LSEENDDiarizer final : public Diarizer {
public:
    // No model; the timeline takes the given configuration, or the default one.
    explicit LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Installs the model; a front-end creation error propagates.
    explicit LSEENDDiarizer(std::shared_ptr<LSEENDModel> model,
                            std::optional<DiarizerTimelineConfig> timelineConfig = std::nullopt);
    // Loads the variant from the hub into the default cache folder, on the CPU; a stop in `options`
    // ends the load as CancellationError.
    LSEENDDiarizer(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                   std::optional<DiarizerTimelineConfig> timelineConfig,
                   const ModelHub::CallOptions &options);

    // Installs a model into this diarizer and starts a new session.
    void initialize(std::shared_ptr<LSEENDModel> model);
    // Loads from the hub, then installs; a cleanup() from the progress handler drops the load, which
    // then throws LSEENDError notInitialized.
    void initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                    const std::optional<std::filesystem::path> &cacheDirectory,
                    platform::coreml::MLComputeUnits computeUnits, DownloadProgressHandler progressHandler,
                    const ModelHub::CallOptions &options);

    bool isAvailable() const override { return isAvailable_; }
    std::int64_t numFramesProcessed() const override;
    std::optional<int> targetSampleRate() const override { return targetSampleRate_; }
    std::optional<double> modelFrameHz() const override { return modelFrameHz_; }
    std::optional<int> numSpeakers() const override { return numSpeakers_; }
    // One timeline for the diarizer's whole life: installing a model reconfigures it in place.
    DiarizerTimeline &timeline() override { return timeline_; }
    const DiarizerTimelineConfig &timelineConfig() const { return timelineConfig_; }
    std::int64_t framesFedToModel() const { return framesFedToModel_; }
    const std::shared_ptr<LSEENDModel> &model() const { return model_; }
    LSEENDFeatureProvider *session() const { return session_.get(); }

    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    std::optional<DiarizerTimelineUpdate> process(std::stop_token stopToken) override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  std::stop_token stopToken) override;
    // Enrolled speakers by default only while the session is empty; a stopped or failed call leaves
    // an empty timeline with the speakers it kept and no frames processed (Diarizer::processComplete).
    DiarizerTimeline &processComplete(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                      std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                      ProgressCallback progressCallback, std::stop_token stopToken) override;
    DiarizerTimeline &processComplete(const std::filesystem::path &audioFile,
                                      std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                      ProgressCallback progressCallback, std::stop_token stopToken) override;
    void reset() override;
    void cleanup() override;
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> named,
                                                   bool overwritingAssignedSpeakerName,
                                                   std::stop_token stopToken) override;
    std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stopToken) override;

private:
    void refuseFromProgressCallback(const char *operation) const;
    void installModel(std::shared_ptr<LSEENDModel> model);
    // installModel(), then a new session; under installMutex_.
    void startWith(std::shared_ptr<LSEENDModel> model);
    // Runs every ready chunk and hands their predictions to the timeline in one step.
    // With `frameLimit`, no frame at or past it reaches the timeline (the silence that drains a finish).
    std::optional<DiarizerTimelineUpdate> flush(bool recordFrames, const ProgressCallback &progressCallback,
                                                const std::stop_token &stopToken,
                                                std::optional<std::int64_t> frameLimit = std::nullopt);
    void flush(bool recordFrames, bool finalizeOnCompletion, const ProgressCallback &progressCallback,
               const std::stop_token &stopToken);
    void startCompleteSession(std::optional<bool> keepingEnrolledSpeakers);
    // Feeds and finishes one whole recording; a stop or a failure empties the session again.
    void runCompleteSession(std::span<const float> audio, bool finalizeOnCompletion,
                            const ProgressCallback &progressCallback, const std::stop_token &stopToken);
    // Refuses to stream on after a chunk was lost, until reset().
    void refuseLostChunk() const;
    // The whole stream (front end with model state, timeline, warm-up count), for a finish or an
    // enrolment that must leave it as it was when it is stopped, fails or is refused.
    struct RewindPoint {
        LSEENDFeatureProvider::Snapshot provider;
        DiarizerTimeline::Snapshot timeline;
        std::int64_t framesFedToModel = 0;
        std::int64_t audioSamples = 0;
    };
    RewindPoint rewindPoint() const;
    void rewindTo(const RewindPoint &point);

    std::shared_ptr<LSEENDModel> model_;
    std::unique_ptr<LSEENDFeatureProvider> session_;
    std::atomic<bool> isAvailable_{false};
    std::optional<int> targetSampleRate_;
    std::optional<double> modelFrameHz_;
    std::optional<int> numSpeakers_;
    std::int64_t framesFedToModel_ = 0;
    // Samples of the session's audio (at the model's rate): a finished timeline is as long as they are.
    std::int64_t audioSamples_ = 0;
    // Frames that cover the session's audio; the silence padding a finish adds no more.
    std::int64_t audioFrames() const;
    // The warning for audio after finalizeSession() is written once per session.
    bool warnedDroppedAudio_ = false;
    DiarizerTimelineConfig timelineConfig_;
    DiarizerTimeline timeline_{timelineConfig_};
    bool finalized_ = false;
    // A model run failed after the front end let go of its chunk.
    bool lostChunk_ = false;
    bool inProgressCallback_ = false;
    // Held by cleanup() and while a model is installed, so a cleanup() from another thread never
    // meets a half-installed model.
    std::mutex installMutex_;
    // Advanced by cleanup(); a hub initialize() begun before it installs nothing.
    platform::sys::ResetCount cleanups_;
    AppLogger logger_;
};

} // namespace DuzezorEduzu
