#pragma once
#include "harkener-speech/Command.h"
#include "harkener-speech/Commands/JobState.h"
#include "harkener-speech/JobGate.h"
#include "harkener-speech/Out.h"
#include "harkener-speech/Services.h"
#include "platform/sys/Actor.h"
#include "platform/sys/Clock.h"
#include "platform/sys/RunLoop.h"
#include "platform/sys/TaskSet.h"

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace harkener {

// The protocol version sent in "hello", "pong" and "status".
inline constexpr int protocolVersion = 2;

// What every command family works with: the components, the event output, the job state under
// one lock, and the tasks of long jobs. The state lock is held for a state block alone, never
// while waiting on a component; long jobs run as tasks that come back to update the state.
class CommandContext final : private platform::sys::Actor {
public:
    CommandContext(Services services, Out &out, platform::sys::RunLoop &mainLoop, JobGate &gate,
                   const platform::sys::Clock &clock);
    ~CommandContext(); // stops and joins the job tasks

    Services services;
    Out &out;
    platform::sys::RunLoop &mainLoop;
    JobGate &gate;
    const platform::sys::Clock &clock;

    // Runs block(JobState &) under the state lock and returns what it returns.
    template <class F> decltype(auto) withState(F &&block) {
        return isolated([&]() -> decltype(auto) { return std::forward<F>(block)(state_); });
    }
    // Runs work on the main thread and waits for it; nothing when the main loop has stopped.
    template <class F> void onMain(F &&work) {
        try {
            mainLoop.sync(std::forward<F>(work));
        } catch (const platform::sys::RunLoopStopped &) {
            // The process is ending; main-thread state no longer matters.
        }
    }
    void spawn(std::function<void(std::stop_token)> work);
    void stopJobs();
    // The end of every job at shutdown: no job may answer any more, each is told to stop (its
    // live loop cancelled, its stop flag set, its task's stop requested), and every task is
    // waited for, so what a job made (a diarization's sample file, a recording) is removed or
    // closed by the job itself before the process ends.
    void endAllJobs();
    void waitForJobs();
    // Tells the gate whether an audio job runs (or a command is starting one).
    void syncGate();
    // Runs configure, which may replace the correction store. The dictation's field watcher learns
    // into the store it was made with: its watch ends first (what it learns lands in the store the
    // service still uses, and so in its file) and it watches again with the store that follows.
    void configuringTextStores(const std::function<void()> &configure);
    // The command loop is done with a command: an idle check it passed no longer holds the gate.
    void endCommand();

    // Checks shared by the job commands; each sends its error and returns false on failure.
    bool requirePath(const Command &c, std::optional<std::string> &path, const char *message);
    // A file exists at the path ("fileMissing" "no file at") and is a regular file ("fileMissing"
    // "cannot read <path>: not a regular file").
    bool requireFile(const Command &c, const std::string &path);
    bool requireModel(const Command &c);
    // Passing it takes the gate for the command until endCommand: a hot-key dictation cannot
    // start between the check and the job.
    bool requireIdle(const Command &c, bool meetingCounts = false);

    // Takes the job slot for a new job of command `id` and returns its generation.
    int64_t takeJobSlot(const std::optional<std::string> &id, std::shared_ptr<StopFlag> stop = nullptr);
    // Runs `work` as the task of the job in the slot with `generation`. When it ends the slot is
    // emptied (if still the job's) and the gate synchronised. A "not available" escaping `work` is
    // answered "notImplemented", any other failure "transcriptionFailed" while the job is current;
    // a task that cannot start is answered the same way at once.
    void startJob(const std::optional<std::string> &id, int64_t generation,
                  std::function<void(std::stop_token)> work);
    // Frees the slot of the job of `generation` (when it is still the job's) and synchronises the
    // gate; for a job that ends without a word.
    void releaseJob(int64_t generation);
    // Ends the job of `generation` with its last event: when no "cancel" or later job has passed
    // it (or `always`), frees its slot and queues the event in one step under the state lock, so
    // a "cancel" is answered either before the event and drops it, or after it and finds nothing;
    // and a command sent the moment the event arrives finds the slot free. Returns whether it was sent.
    bool finishJob(int64_t generation, std::string_view event, const std::optional<std::string> &id,
                   nlohmann::json fields, bool always = false);
    bool finishJobWithError(int64_t generation, const std::optional<std::string> &id, std::string_view code,
                            std::string_view message, bool always = false);
    // Whether no "cancel" or later job has passed the job of `generation`.
    bool current(int64_t generation);
    // Sends a "progress" of the job of `generation` while it is current, in one step with the
    // check: once "cancelled" has been queued, nothing of the job follows it.
    void progress(int64_t generation, const std::optional<std::string> &id, nlohmann::json fields);
    // Ends the front-end dictation being finished through `loop`: frees the service and queues its
    // last event (dropped when a "cancel" passed it) in one step, like finishJob.
    bool finishDictation(const std::shared_ptr<LiveLoop> &loop, int64_t generation, std::string_view event,
                         const std::optional<std::string> &id, nlohmann::json fields);

    // Stops the live meeting (only the one of `generation` when given); false when none runs.
    bool cancelMeeting(std::optional<int64_t> generation = std::nullopt);

private:
    JobState state_;
    platform::sys::TaskSet tasks_; // last: destroyed (joined) before the state above
};

// A text field of an event, null when absent.
inline nlohmann::json textOrNull(const std::optional<std::string> &text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// The handlers of the commands, by command name.
using CommandTable = std::map<std::string, std::function<void(const Command &)>, std::less<>>;

} // namespace harkener
