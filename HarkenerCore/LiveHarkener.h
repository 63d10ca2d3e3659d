#pragma once
#include "HarkenerCore/LiveAudioSource.h"
#include "HarkenerCore/LiveEngine.h"

#include "platform/sys/Sleeper.h"
#include "platform/sys/TaskSet.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace HarkenerCore {

// finish() when a cut piece could not be transcribed: the joined text would miss the words of the
// middle of the recording and read as whole, so none is returned. Names each stretch lost, in
// seconds from the start of the recording; cause() is the first failed piece's error.
class LiveTranscriptionLostError : public std::runtime_error {
public:
    struct Stretch {
        double fromSeconds = 0;
        double toSeconds = 0;
    };
    LiveTranscriptionLostError(std::vector<Stretch> lost, std::exception_ptr cause);

    const std::vector<Stretch> &lost() const noexcept { return lost_; }
    const std::exception_ptr &cause() const noexcept { return cause_; }

private:
    std::vector<Stretch> lost_;
    std::exception_ptr cause_;
};

// Transcribes a recording while it is being made. Every 700 ms it looks at the growing source;
// once the recording is longer than allAtOnceUpTo() seconds and at least 12 s are not yet handed
// to pieces, it cuts one piece at a pause the engine chooses and transcribes it in the
// background, pieces strictly in recording order. finish() transcribes the rest and joins the
// texts; shorter recordings are transcribed in one call at finish().
//
// Calling order: start, then exactly one of finish or cancel. finish, cancel and the destructor
// end and join every thread the object started.
class LiveHarkener {
public:
    static constexpr double cutAfterSeconds = 12;
    static constexpr std::chrono::milliseconds pollInterval{700};
    // After a cut, a rest shorter than this (0.3 s) holds no word the engine could recognise.
    static constexpr int64_t shortestRest = 4800;

    struct Result {
        std::string text;
        double seconds = 0;
    };

    // Seconds up to which a recording is transcribed all at once: HARKENER_ALL_AT_ONCE_UP_TO, a
    // decimal number of seconds ("12.5"), read at every call; 300 when unset or anything else
    // (a hexadecimal or exponent form, a sign, spaces), with one warning per bad value.
    static double allAtOnceUpTo();

    LiveHarkener(std::shared_ptr<LiveEngine> engine, std::shared_ptr<LiveAudioSource> source,
                 platform::sys::Sleeper &sleeper = platform::sys::threadSleeper());
    ~LiveHarkener();
    LiveHarkener(const LiveHarkener &) = delete;
    LiveHarkener &operator=(const LiveHarkener &) = delete;

    // Starts the source (its failure passes through and nothing runs), then the loop. A second
    // start, or one after finish or cancel, throws std::logic_error and touches nothing.
    void start();
    // Stops the source and the loop, transcribes what was not cut, waits for every piece and
    // returns the joined text. When a piece failed, LiveTranscriptionLostError names the stretches
    // lost (after every piece ended); a cancel that overtook finish ends it with the cancellation.
    // Before start, or after finish or cancel, throws std::logic_error and touches nothing.
    Result finish();
    // Stops the source and the loop and cancels every pending piece. Nothing is returned.
    void cancel();

private:
    struct Piece;

    void runLoop(std::stop_token stop);
    void step(std::stop_token stop);
    // `first`: the piece's first sample in the recording.
    void enqueue(int64_t first, std::vector<float> samples);
    void endLoop();

    const std::shared_ptr<LiveEngine> engine_;
    const std::shared_ptr<LiveAudioSource> source_;
    platform::sys::Sleeper &sleeper_;

    // Serialises start, finish and cancel.
    std::mutex operationMutex_;
    // Under operationMutex_: a start succeeded, or finish or cancel ran.
    bool started_ = false;
    bool ended_ = false;
    // Guards committed_ and pieces_, shared with the loop's thread; never held across a call out.
    std::mutex stateMutex_;
    int64_t committed_ = 0;
    std::vector<std::shared_ptr<Piece>> pieces_;

    // Cancels the recognition of pieces and of the all-at-once call.
    std::stop_source cancelSource_;
    platform::sys::TaskSet loop_;
    platform::sys::TaskSet pieceTasks_;
};

} // namespace HarkenerCore
