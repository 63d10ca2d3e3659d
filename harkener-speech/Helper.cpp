#include "harkener-speech/Helper.h"

#include "HarkenerCore/LiveAudioSource.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/NotAvailable.h"

namespace harkener {

Helper::Helper(Services services, Out &out, platform::sys::RunLoop &mainLoop, JobGate &gate,
               const platform::sys::Clock &clock)
    : context_(std::move(services), out, mainLoop, gate, clock) {
    session_.addTo(table_);
    dictation_.addTo(table_);
    hotKeyDictation_.addTo(table_);
    fileJobs_.addTo(table_);
    meetings_.addTo(table_);
    textStores_.addTo(table_);
}

Helper::~Helper() {
    // Job tasks call into the families: they end before any family does.
    context_.stopJobs();
}

int Helper::importOnce(const std::filesystem::path &root,
                       const std::optional<std::filesystem::path> &source) {
    namespace fs = std::filesystem;
    fs::create_directories(root);
    const fs::path history = root / "history";
    int imported = 0;
    std::error_code ec;
    if (!fs::exists(history, ec) && source && fs::is_directory(*source / "history", ec)) {
        // The copy becomes the history only when whole: a history folder is what marks the import
        // done, and a copy cut short would hide the rest of the old history for good.
        const fs::path partial = root / ".history-import";
        fs::remove_all(partial); // left by an import that was killed
        try {
            fs::copy(*source / "history", partial,
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
            for (const char *name : {"corrections.json", "term-blocks.json"})
                if (fs::exists(*source / name, ec) && !fs::exists(root / name, ec))
                    fs::copy(*source / name, root / name, fs::copy_options::copy_symlinks);
            fs::rename(partial, history);
        } catch (...) {
            std::error_code ignored;
            fs::remove_all(partial, ignored);
            throw;
        }
        for (fs::directory_iterator it(history, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_directory(ec) && fs::exists(it->path() / "entry.json", ec))
                ++imported;
    }
    fs::create_directories(history);
    return imported;
}

void Helper::waitForJobs() {
    context_.waitForJobs();
}

Helper::Next Helper::handle(const Command &c) {
    if (c.cmd.starts_with("systemAudio.")) {
        try {
            context_.services.systemAudio->handle(c);
        } catch (const NotAvailable &e) {
            context_.out.emitError(c.id, errorCode::notImplemented, e.what());
        } catch (const std::exception &e) {
            log("command " + c.cmd + " failed: " + e.what());
            context_.out.emitError(c.id, errorCode::badCommand, "command " + c.cmd + " failed: " + e.what());
        }
        return Next::proceed; // the family does not touch the job state
    }
    if (c.cmd == "quit") {
        shutdown();
        return Next::quit;
    }
    try {
        dispatch(c);
    } catch (const NotAvailable &e) {
        context_.out.emitError(c.id, errorCode::notImplemented, e.what());
    } catch (const std::exception &e) {
        // Handlers report their own failures; a stray one still gets an answer to its command.
        log("command " + c.cmd + " failed: " + e.what());
        context_.out.emitError(c.id, errorCode::badCommand, "command " + c.cmd + " failed: " + e.what());
    }
    context_.endCommand();
    return Next::proceed;
}

void Helper::dispatch(const Command &c) {
    if (auto handler = table_.find(c.cmd); handler != table_.end())
        handler->second(c);
    else
        context_.out.emitError(c.id, errorCode::unknownCommand, "unknown command " + c.cmd);
}

nlohmann::json Helper::status() {
    return session_.status();
}

nlohmann::json Helper::loadedFields(const Engine &engine, double seconds) {
    return session_.loadedFields(engine, seconds);
}

void Helper::syncGate() {
    context_.syncGate();
}

void Helper::shutdown() {
    try {
        context_.services.systemAudio->stopAll();
    } catch (const std::exception &e) {
        log(std::string("system audio stop: ") + e.what());
    }
    context_.onMain([&] { context_.services.dictation->cancelLive(); });
    context_.cancelMeeting();
    std::shared_ptr<LiveLoop> live, fileLive;
    std::shared_ptr<HarkenerCore::LiveAudioSource> recorder;
    context_.withState([&](JobState &s) {
        live = s.live;
        recorder = s.recorder;
        if (s.fileJob)
            fileLive = s.fileJob->live;
    });
    for (const auto &loop : {live, fileLive}) {
        if (!loop)
            continue;
        try {
            loop->cancel();
        } catch (const std::exception &e) {
            log(std::string("live loop cancel: ") + e.what());
        }
    }
    // A dictation being finished still has its recorder: the process ends before the finishing
    // would close the recording file, which would stay a header without its audio.
    if (recorder) {
        try {
            recorder->stop();
        } catch (const std::exception &e) {
            log(std::string("recorder stop: ") + e.what());
        }
    }
    // The process ends without destructors: held-back counters are written now.
    try {
        context_.services.textStores->flush();
    } catch (const std::exception &e) {
        log(std::string("text stores flush: ") + e.what());
    }
    context_.out.flush();
}

} // namespace harkener
