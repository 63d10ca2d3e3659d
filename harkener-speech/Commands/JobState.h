#pragma once
#include "harkener-speech/Engine.h"
#include "harkener-speech/LiveLoop.h"
#include "harkener-speech/MeetingLive.h"
#include "harkener-speech/StopFlag.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace HarkenerCore {
class LiveAudioSource;
}

namespace harkener {

// What the service's jobs share: the loaded model and the dictation, file and meeting jobs that
// run. Touched only through CommandContext::withState.
struct JobState {
    struct Current {
        std::optional<std::string> id;
        std::chrono::system_clock::time_point started;
        std::optional<std::string> recordingPath;
        bool announced = false;           // "started" went out
        bool lossReported = false;        // the microphone's loss went out as it happened
        bool fileFailureReported = false; // the recording file's failure went out as it happened
    };
    struct FileJob {
        std::optional<std::string> id;
        int64_t generation = 0;
        std::shared_ptr<LiveLoop> live;
        // The loop of a live meeting, so that a "cancel" while its stop finishes it ends the
        // transcription of the rest too, and frees the slot, rather than only dropping its result.
        std::shared_ptr<MeetingLive> meeting;
    };
    struct Meeting {
        std::optional<std::string> id;
        int64_t gen = 0;
        std::shared_ptr<MeetingLive> live;
        std::shared_ptr<StopFlag> stop;
        bool record = false;
    };

    std::shared_ptr<Engine> engine;
    bool loading = false;
    std::optional<std::string> loadError;
    bool voiceDetector = false;
    std::shared_ptr<LiveLoop> live;
    // The loop of a dictation being finished (after "stop"), until its result or error is queued.
    std::shared_ptr<LiveLoop> finishing;
    int64_t finishingGeneration = 0; // the generation it was stopped in
    std::shared_ptr<HarkenerCore::LiveAudioSource> recorder;
    std::optional<Current> current;
    bool busy = false;
    int64_t generation = 0;
    std::optional<FileJob> fileJob;
    std::shared_ptr<StopFlag> fileJobStop;
    std::optional<Meeting> meeting;
    // A command has passed its idle check and holds the gate until it has started its job or
    // given up; a job that ends meanwhile must not hand the gate to a hot-key dictation.
    bool claimed = false;

    // A job that uses the audio path runs (dictation, its finishing, or a file job).
    bool audioJobRunning() const { return live != nullptr || busy || fileJob.has_value(); }
};

} // namespace harkener
