#pragma once
#include "harkener-speech/Command.h"
#include "harkener-speech/JobGate.h"
#include "harkener-speech/LiveLoop.h"
#include "harkener-speech/MeetingLive.h"
#include "harkener-speech/Out.h"
#include "harkener-speech/Services.h"
#include "harkener-speech/StopFlag.h"
#include "platform/sys/Actor.h"
#include "platform/sys/Clock.h"
#include "platform/sys/RunLoop.h"
#include "platform/sys/TaskSet.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace HarkenerCore {
class LiveAudioSource;
}

namespace harkener {

// The protocol version sent in "hello", "pong" and "status".
inline constexpr int protocolVersion = 2;

// The command handler: holds the state of every job and runs each command. Its state is
// touched only under the actor lock, never held while it waits on a component; long jobs
// run as tasks that come back to update the state.
class Helper final : private platform::sys::Actor {
public:
    enum class Next { proceed, quit };

    Helper(Services services, Out &out, platform::sys::RunLoop &mainLoop, JobGate &gate,
           const platform::sys::Clock &clock = platform::sys::steadyClock());
    ~Helper(); // stops and joins the job tasks

    // Runs one command to the point where the command loop may read the next line. After
    // "quit" (shutdown done) it returns Next::quit.
    Next handle(const Command &command);
    // Stops what runs and flushes the events; used at end of input and on "quit".
    void shutdown();

    nlohmann::json status();
    nlohmann::json loadedFields(const Engine &engine, double seconds);
    void syncGate();
    // Waits until every job task has ended (tests).
    void waitForJobs();

private:
    struct Current {
        std::optional<std::string> id;
        std::chrono::system_clock::time_point started;
        std::optional<std::string> recordingPath;
    };
    struct FileJob {
        std::optional<std::string> id;
        int64_t generation = 0;
        std::shared_ptr<LiveLoop> live;
    };
    struct Meeting {
        std::optional<std::string> id;
        int64_t gen = 0;
        std::shared_ptr<MeetingLive> live;
        std::shared_ptr<StopFlag> stop;
        bool record = false;
    };

    void dispatch(const Command &c);
    void pong(const Command &c);
    void load(const Command &c);
    void runLoad(std::optional<std::string> id, std::filesystem::path modelDir, std::filesystem::path vadFile,
                 bool warmUp, TextStorePaths paths);
    void requestMicrophone(const Command &c);
    void start(const Command &c);
    void stop(const Command &c);
    void cancel(const Command &c);
    void finalize(const Command &c);
    void transcribeFile(const Command &c);
    void analyzeFile(const Command &c);
    void transcribeMeeting(const Command &c);
    void diarize(const Command &c);
    void meetingLiveStart(const Command &c);
    void meetingLiveStop(const Command &c);
    bool meetingLiveCancel();
    void meetingLiveReplay(const Command &c);
    void textStoresReload(const Command &c);
    void termsCommand(const Command &c);
    void enableDictation(const Command &c);
    void dictationCommand(const Command &c);
    void accessibility(const Command &c);

    // Checks shared by the job commands; each sends its error and returns false on failure.
    bool requirePath(const Command &c, std::optional<std::string> &path, const char *message);
    bool requireFile(const Command &c, const std::string &path);
    bool requireModel(const Command &c);
    bool requireIdle(const Command &c, bool meetingCounts = false);
    bool audioJobRunningLocked() const;
    template <class F> void onMain(F &&work);

    Services services_;
    Out &out_;
    platform::sys::RunLoop &mainLoop_;
    JobGate &gate_;
    const platform::sys::Clock &clock_;

    // State, under the actor lock.
    std::shared_ptr<Engine> engine_;
    bool loading_ = false;
    std::optional<std::string> loadError_;
    bool voiceDetector_ = false;
    std::shared_ptr<LiveLoop> live_;
    std::shared_ptr<HarkenerCore::LiveAudioSource> recorder_;
    std::optional<Current> current_;
    bool busy_ = false;
    int64_t generation_ = 0;
    std::optional<FileJob> fileJob_;
    std::shared_ptr<StopFlag> fileJobStop_;
    std::optional<Meeting> meeting_;

    platform::sys::TaskSet tasks_; // last: destroyed (joined) before the state above
};

} // namespace harkener
