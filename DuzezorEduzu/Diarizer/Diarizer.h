#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "DuzezorEduzu/Diarizer/DiarizerSpeaker.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimelineUpdate.h"

namespace DuzezorEduzu {

// The common face of the frame-level neural diarizers that run both as a stream and over a whole
// recording. Every conformer implements every operation itself; model loading is each one's own.
// The operations that run the model take a stop token and, once it is requested, throw
// CancellationError before the next model call.
class Diarizer {
public:
    // Input samples covered so far, a total, and the number of chunks processed.
    using ProgressCallback = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;

    virtual ~Diarizer() = default;

    virtual bool isAvailable() const = 0;
    virtual std::int64_t numFramesProcessed() const = 0;
    virtual std::optional<int> targetSampleRate() const = 0;
    virtual std::optional<double> modelFrameHz() const = 0;
    virtual std::optional<int> numSpeakers() const = 0;
    virtual DiarizerTimeline &timeline() = 0;

    // Appends mono samples; no rate means they are already at targetSampleRate.
    virtual void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) = 0;
    // Runs the model over buffered audio that forms complete chunks; none when no chunk was ready.
    virtual std::optional<DiarizerTimelineUpdate> process(std::stop_token stopToken) = 0;
    virtual std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                          std::optional<double> sourceSampleRate,
                                                          std::stop_token stopToken) = 0;
    // Diarizes one whole recording as a new session and returns the timeline. Enrolled speakers are
    // kept when keepingEnrolledSpeakers is true and dropped when false; when absent they are kept only
    // while the session is still empty (nothing streamed or diarized since the last reset() or
    // enrolment), so by default an enrolled name lasts one recording: pass true to keep it for the
    // next. A stopped or failed call leaves the session as it started it: an empty timeline with the
    // speakers it kept and no frames counted as processed, so a rerun keeps the same speakers.
    virtual DiarizerTimeline &processComplete(std::span<const float> samples,
                                              std::optional<double> sourceSampleRate,
                                              std::optional<bool> keepingEnrolledSpeakers,
                                              bool finalizeOnCompletion, ProgressCallback progressCallback,
                                              std::stop_token stopToken) = 0;
    virtual DiarizerTimeline &processComplete(const std::filesystem::path &audioFile,
                                              std::optional<bool> keepingEnrolledSpeakers,
                                              bool finalizeOnCompletion, ProgressCallback progressCallback,
                                              std::stop_token stopToken) = 0;
    virtual void reset() = 0;
    virtual void cleanup() = 0;
    // Runs audio of one known speaker through the model and names the slot its voice takes.
    virtual std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> audio,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> named,
                                                           bool overwritingAssignedSpeakerName,
                                                           std::stop_token stopToken) = 0;
    // Processes what is left, finalizes the timeline and returns the last update.
    virtual std::optional<DiarizerTimelineUpdate> finalizeSession(std::stop_token stopToken) = 0;
};

} // namespace DuzezorEduzu
