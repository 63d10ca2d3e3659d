#include "harkener-speech/Commands/CommandContext.h"

#include "harkener-speech/DictationService.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/NotAvailable.h"
#include "harkener-speech/ReadablePath.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace harkener {

CommandContext::CommandContext(Services components, Out &events, platform::sys::RunLoop &main,
                               JobGate &jobGate, const platform::sys::Clock &time)
    : services(std::move(components)), out(events), mainLoop(main), gate(jobGate), clock(time) {}

CommandContext::~CommandContext() {
    stopJobs();
}

void CommandContext::spawn(std::function<void(std::stop_token)> work) {
    if (services.beforeTask)
        services.beforeTask();
    tasks_.spawn(std::move(work));
}

void CommandContext::stopJobs() {
    tasks_.requestStop();
    tasks_.joinAll();
}

void CommandContext::endAllJobs() {
    std::vector<std::shared_ptr<LiveLoop>> loops;
    std::shared_ptr<MeetingLive> meeting;
    std::shared_ptr<StopFlag> stop;
    withState([&](JobState &s) {
        ++s.generation; // nothing a job still makes is sent
        loops = {std::move(s.live), s.finishing};
        s.live.reset();
        if (s.fileJob) {
            loops.push_back(s.fileJob->live);
            meeting = s.fileJob->meeting;
        }
        stop = s.fileJobStop;
    });
    if (stop)
        stop->set();
    for (const auto &loop : loops) {
        if (!loop)
            continue;
        try {
            loop->cancel();
        } catch (const std::exception &e) {
            log(std::string("live loop cancel: ") + e.what());
        }
    }
    if (meeting) {
        try {
            meeting->cancel();
        } catch (const std::exception &e) {
            log(std::string("meeting cancel: ") + e.what());
        }
    }
    tasks_.requestStop();
    tasks_.joinAll();
}

void CommandContext::waitForJobs() {
    tasks_.joinAll();
}

namespace {

// Called with the state lock held: the flag is read and written in one step, so a job that
// ends cannot clear the flag of one that began meanwhile.
void publishGate(JobGate &gate, const JobState &s) {
    gate.setHelper(s.audioJobRunning() || s.claimed);
}

} // namespace

void CommandContext::syncGate() {
    withState([this](JobState &s) { publishGate(gate, s); });
}

void CommandContext::configuringTextStores(const std::function<void()> &configure) {
    DictationService *dictation = services.dictation.get();
    bool watching = false;
    if (dictation)
        onMain([&] {
            watching = dictation->enabled();
            if (watching)
                dictation->finishFieldWatcher();
        });
    // The stores' own locks are taken off the main thread, which may be waiting for them.
    configure();
    if (watching)
        onMain([&] { dictation->renewFieldWatcher(); });
}

void CommandContext::endCommand() {
    withState([this](JobState &s) {
        s.claimed = false;
        publishGate(gate, s);
    });
}

bool CommandContext::requirePath(const Command &c, std::optional<std::string> &path, const char *message) {
    path = c.string("path");
    if (!path)
        out.emitError(c.id, errorCode::badCommand, message);
    return path.has_value();
}

bool CommandContext::requireFile(const Command &c, const std::string &path) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(path), ec)) {
        out.emitError(c.id, errorCode::fileMissing, "no file at " + path);
        return false;
    }
    if (const auto refusal = readRefusal(path)) {
        out.emitError(c.id, errorCode::fileMissing, *refusal);
        return false;
    }
    return true;
}

bool CommandContext::requireModel(const Command &c) {
    std::optional<std::string> message;
    withState([&](JobState &s) {
        if (!s.engine || s.loading)
            message = s.loadError.value_or("model not loaded yet");
    });
    if (message)
        out.emitError(c.id, errorCode::notReady, *message);
    return !message;
}

bool CommandContext::requireIdle(const Command &c, bool meetingCounts) {
    const bool taken = withState([&](JobState &s) {
        if (s.audioJobRunning() || (meetingCounts && s.meeting) || !gate.tryTakeHelper())
            return false;
        s.claimed = true;
        return true;
    });
    if (!taken) {
        out.emitError(c.id, errorCode::busy, "another job is running");
        return false;
    }
    return true;
}

int64_t CommandContext::takeJobSlot(const std::optional<std::string> &id, std::shared_ptr<StopFlag> stop) {
    return withState([&](JobState &s) {
        const int64_t generation = ++s.generation;
        s.fileJob = JobState::FileJob{id, generation, nullptr, nullptr};
        s.fileJobStop = std::move(stop);
        return generation;
    });
}

void CommandContext::releaseJob(int64_t generation) {
    withState([&](JobState &s) {
        if (s.fileJob && s.fileJob->generation == generation) {
            s.fileJob.reset();
            s.fileJobStop.reset();
        }
        publishGate(gate, s);
    });
}

bool CommandContext::finishJob(int64_t generation, std::string_view event,
                               const std::optional<std::string> &id, nlohmann::json fields, bool always) {
    return withState([&](JobState &s) {
        if (s.generation != generation && !always)
            return false;
        if (s.fileJob && s.fileJob->generation == generation) {
            s.fileJob.reset();
            s.fileJobStop.reset();
        }
        publishGate(gate, s);
        // Queuing an event never blocks: the writer thread writes it after the lock is gone.
        out.emit(event, id, std::move(fields));
        return true;
    });
}

bool CommandContext::finishJobWithError(int64_t generation, const std::optional<std::string> &id,
                                        std::string_view code, std::string_view message, bool always) {
    return finishJob(generation, "error", id, {{"code", code}, {"message", message}}, always);
}

bool CommandContext::current(int64_t generation) {
    return withState([&](JobState &s) { return s.generation == generation; });
}

void CommandContext::progress(int64_t generation, const std::optional<std::string> &id,
                              nlohmann::json fields) {
    withState([&](JobState &s) {
        if (s.generation == generation)
            out.emit("progress", id, std::move(fields));
    });
}

bool CommandContext::finishDictation(const std::shared_ptr<LiveLoop> &loop, int64_t generation,
                                     std::string_view event, const std::optional<std::string> &id,
                                     nlohmann::json fields) {
    return withState([&](JobState &s) {
        // The dictation is still the service's until now, a cancelled one too: a new one waits
        // for the end of this one's finishing.
        if (s.finishing == loop) {
            s.finishing.reset();
            s.busy = false;
            s.recorder.reset();
            s.current.reset();
        }
        publishGate(gate, s);
        if (s.generation != generation)
            return false;
        out.emit(event, id, std::move(fields));
        return true;
    });
}

void CommandContext::startJob(const std::optional<std::string> &id, int64_t generation,
                              std::function<void(std::stop_token)> work) {
    const auto release = [this, generation] { releaseJob(generation); };
    // The failure goes out in the step that frees the slot: a job admitted between the two would
    // change the generation and leave this one without an answer.
    const auto report = [this, id, generation](const std::exception &e) {
        if (dynamic_cast<const NotAvailable *>(&e))
            finishJobWithError(generation, id, errorCode::notImplemented, e.what(), true);
        else
            finishJobWithError(generation, id, errorCode::transcriptionFailed, e.what());
    };
    syncGate();
    try {
        spawn([work = std::move(work), release, report](std::stop_token stop) {
            try {
                work(stop);
            } catch (const std::exception &e) {
                report(e);
            } catch (...) {
                report(std::runtime_error("the job failed"));
            }
            release();
        });
    } catch (const std::exception &e) {
        // The job never runs: its slot must not stay taken.
        report(e);
        release();
    }
}

bool CommandContext::cancelMeeting(std::optional<int64_t> generation) {
    std::optional<JobState::Meeting> meeting;
    withState([&](JobState &s) {
        if (generation && s.meeting && s.meeting->gen != *generation)
            return;
        meeting = std::move(s.meeting);
        s.meeting.reset();
    });
    if (!meeting)
        return false;
    if (meeting->stop)
        meeting->stop->set(); // no further pieces are sent
    if (meeting->live) {
        try {
            meeting->live->cancel();
        } catch (const std::exception &e) {
            log(std::string("meeting cancel: ") + e.what());
        }
    }
    withState([&](JobState &s) {
        if (s.fileJob && s.fileJob->generation == meeting->gen) {
            s.fileJob.reset();
            s.fileJobStop.reset();
        }
        ++s.generation;
    });
    return true;
}

} // namespace harkener
