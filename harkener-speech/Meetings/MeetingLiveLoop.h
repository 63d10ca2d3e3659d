#pragma once
#include "HarkenerCore/LiveAudioSource.h"
#include "harkener-speech/Engine.h"
#include "harkener-speech/MeetingLive.h"
#include "platform/sys/Sleeper.h"
#include "platform/sys/TaskSet.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace harkener {

// Transcribes a meeting while the front end still records it. Every 700 ms it looks at the
// source; past the all-at-once limit, once at least 12 s lie after the last cut, it asks the
// engine for a pause and cuts the piece before it. Pieces are transcribed with word times one
// after another in recording order, and each one with text is handed to `onPiece` from its own
// thread as soon as it is ready. A tick that fails (the source or the pause search) ends the tick
// loop and hands the failure to `onFailure` from the loop's thread: no failure leaves that thread.
// Make it with std::make_shared: the tick loop holds it weakly.
class MeetingLiveLoop final : public MeetingLive, public std::enable_shared_from_this<MeetingLiveLoop> {
public:
    static constexpr std::chrono::milliseconds tickInterval{700};
    // A cut needs at least this many uncut samples (12 s).
    static constexpr int64_t samplesBeforeCut = 192000;
    static constexpr double sampleRate = 16000;

    MeetingLiveLoop(std::shared_ptr<Engine> engine, std::shared_ptr<HarkenerCore::LiveAudioSource> source,
                    std::function<void(const LivePiece &)> onPiece,
                    std::function<void(const std::string &failure)> onFailure,
                    platform::sys::Sleeper &sleeper = platform::sys::threadSleeper());
    ~MeetingLiveLoop() override;
    MeetingLiveLoop(const MeetingLiveLoop &) = delete;
    MeetingLiveLoop &operator=(const MeetingLiveLoop &) = delete;

    // Starts the source (its failure is thrown and nothing runs), then the tick loop. One meeting
    // per object: a second start, or one after the meeting ended, is refused.
    void start() override;
    // Everything at once when nothing was cut, else the rest after the last cut queued and every
    // piece awaited in order. A failed piece is thrown, and the pieces after it are cancelled first,
    // so none is reported after the failure. Refused before start and after finish or cancel: the
    // text is gone, and an empty or partial one would pass for the meeting's.
    Result finish() override;
    // Stops the source and the loop and cancels the pending pieces, also the transcription a
    // finish is running.
    void cancel() override;
    std::vector<int64_t> ticks() override;
    std::vector<int64_t> cuts() override;

private:
    struct Piece;

    void tick();
    // Queues the transcription of `samples`, which start at sample `start`. The actor lock is held.
    void enqueue(std::vector<float> samples, int64_t start);

    const std::shared_ptr<Engine> engine_;
    const std::shared_ptr<HarkenerCore::LiveAudioSource> source_;
    const std::function<void(const LivePiece &)> onPiece_;
    const std::function<void(const std::string &)> onFailure_;
    platform::sys::Sleeper &sleeper_;

    // Operations run one at a time under this lock; a tick lets it go while the engine looks for
    // a pause, and finish while it waits for the pieces.
    std::mutex actor_;
    int64_t committed_ = 0;
    std::vector<std::shared_ptr<Piece>> pieces_;
    bool started_ = false;
    bool stopped_ = false;
    // Ends the transcription of everything that finish runs outside the actor lock.
    std::stop_source cancelled_;
    std::vector<int64_t> ticks_;
    std::vector<int64_t> cuts_;

    platform::sys::TaskSet pieceTasks_;
    std::jthread loop_;
};

} // namespace harkener
