#include "harkener-speech/Helper.h"

#include "HarkenerCore/LiveAudioSource.h"
#include "HarkenerCore/ModelLocation.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/NotAvailable.h"
#include "platform/sys/UserFolders.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace harkener {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::set<std::string, std::less<>> dictationCommands = {
    "dictation.toggle",   "dictation.cancel", "dictation.setOptions", "dictation.testEdit",
    "history.list",       "history.update",   "history.delete",       "corrections.list",
    "corrections.remove", "copyLast",         "corrections.add",      "corrections.setEnabled",
    "corrections.learn"};

json nullable(const std::optional<std::string> &text) {
    return text ? json(*text) : json(nullptr);
}

} // namespace

Helper::Helper(Services services, Out &out, platform::sys::RunLoop &mainLoop, JobGate &gate,
               const platform::sys::Clock &clock)
    : services_(std::move(services)), out_(out), mainLoop_(mainLoop), gate_(gate), clock_(clock) {}

Helper::~Helper() {
    tasks_.requestStop();
    tasks_.joinAll();
}

void Helper::waitForJobs() {
    tasks_.joinAll();
}

template <class F> void Helper::onMain(F &&work) {
    try {
        mainLoop_.sync(std::forward<F>(work));
    } catch (const platform::sys::RunLoopStopped &) {
        // The process is ending; main-thread state no longer matters.
    }
}

Helper::Next Helper::handle(const Command &c) {
    if (c.cmd.starts_with("systemAudio.")) {
        try {
            services_.systemAudio->handle(c);
        } catch (const NotAvailable &e) {
            out_.emitError(c.id, errorCode::notImplemented, e.what());
        } catch (const std::exception &e) {
            log("command " + c.cmd + " failed: " + e.what());
        }
        return Next::proceed; // the family does not touch the handler's state
    }
    if (c.cmd == "quit") {
        shutdown();
        return Next::quit;
    }
    try {
        dispatch(c);
    } catch (const NotAvailable &e) {
        out_.emitError(c.id, errorCode::notImplemented, e.what());
    } catch (const std::exception &e) {
        // Handlers report their own failures; this only keeps a stray one from ending the loop.
        log("command " + c.cmd + " failed: " + e.what());
    }
    syncGate();
    return Next::proceed;
}

void Helper::dispatch(const Command &c) {
    const std::string &n = c.cmd;
    if (n == "hello" || n == "ping")
        pong(c);
    else if (n == "load")
        load(c);
    else if (n == "requestMicrophone")
        requestMicrophone(c);
    else if (n == "status")
        out_.emit("status", c.id, status());
    else if (n == "start")
        start(c);
    else if (n == "stop")
        stop(c);
    else if (n == "cancel")
        cancel(c);
    else if (n == "transcribeFile")
        transcribeFile(c);
    else if (n == "transcribeMeeting")
        transcribeMeeting(c);
    else if (n == "diarize")
        diarize(c);
    else if (n == "meetingLive.start")
        meetingLiveStart(c);
    else if (n == "meetingLive.stop")
        meetingLiveStop(c);
    else if (n == "meetingLive.cancel")
        out_.emit("cancelled", c.id, {{"what", meetingLiveCancel() ? "meetingLive" : "nothing"}});
    else if (n == "meetingLive.replay")
        meetingLiveReplay(c);
    else if (n == "finalize")
        finalize(c);
    else if (n == "analyzeFile")
        analyzeFile(c);
    else if (n == "textStores.reload")
        textStoresReload(c);
    else if (n == "terms.list" || n == "terms.add" || n == "terms.remove")
        termsCommand(c);
    else if (n == "startMeeting")
        out_.emitError(c.id, errorCode::notImplemented,
                       "meeting recording (microphone + computer audio) comes later");
    else if (n == "dictation.enable")
        enableDictation(c);
    else if (dictationCommands.contains(n))
        dictationCommand(c);
    else if (n == "accessibility")
        accessibility(c);
    else
        out_.emitError(c.id, errorCode::unknownCommand, "unknown command " + n);
}

void Helper::syncGate() {
    const bool running = isolated([&] { return audioJobRunningLocked(); });
    gate_.setHelper(running);
}

bool Helper::audioJobRunningLocked() const {
    return live_ != nullptr || busy_ || fileJob_.has_value();
}

// ---- small commands ----

void Helper::pong(const Command &c) {
    out_.emit("pong", c.id, {{"protocol", protocolVersion}});
}

void Helper::requestMicrophone(const Command &c) {
    const bool granted = services_.microphone->requestPermission();
    out_.emit("microphone", c.id,
              {{"status", granted ? std::string("authorized") : services_.microphone->status()}});
}

void Helper::textStoresReload(const Command &c) {
    TextStorePaths paths;
    paths.blocksPath = c.string("termBlocksPath");
    paths.correctionsPath = c.string("correctionsPath");
    paths.userTermsPath = c.string("userTermsPath");
    paths.metaPath = c.string("correctionsMetaPath");
    services_.textStores->configure(paths, true);
    const auto terms = services_.textStores->termCount();
    const auto corrections = services_.textStores->correctionCount();
    const auto userTerms = services_.textStores->userTermCount();
    out_.emit("textStoresReloaded", c.id,
              {{"terms", terms}, {"corrections", corrections}, {"userTerms", userTerms}});
}

void Helper::accessibility(const Command &c) {
    const bool prompt = c.boolean("prompt").value_or(false);
    bool trusted = false;
    onMain([&] { trusted = services_.accessibility->isTrusted(prompt); });
    out_.emit("accessibility", c.id, {{"trusted", trusted}});
}

// ---- load and status ----

void Helper::load(const Command &c) {
    std::shared_ptr<Engine> engine;
    bool loading = false;
    isolated([&] {
        engine = engine_;
        loading = loading_;
    });
    if (engine && !loading) {
        out_.emit("loaded", c.id, loadedFields(*engine, 0));
        return;
    }
    if (loading) {
        out_.emitError(c.id, errorCode::loading, "already loading");
        return;
    }
    const fs::path modelDir =
        c.string("modelDir").value_or(HarkenerCore::ModelLocation::defaultDirectory().string());
    const fs::path vadFile =
        c.string("vadFile").value_or(HarkenerCore::ModelLocation::defaultVadFile().string());
    const bool warmUp = c.boolean("warmUp").value_or(true);
    TextStorePaths paths;
    paths.termsDir = c.string("termsDir");
    paths.blocksPath = c.string("termBlocksPath");
    paths.correctionsPath = c.string("correctionsPath");
    paths.userTermsPath = c.string("userTermsPath");
    paths.metaPath = c.string("correctionsMetaPath");
    isolated([&] { loading_ = true; });
    tasks_.spawn([this, id = c.id, modelDir, vadFile, warmUp, paths](std::stop_token) {
        runLoad(id, modelDir, vadFile, warmUp, paths);
    });
}

void Helper::runLoad(std::optional<std::string> id, fs::path modelDir, fs::path vadFile, bool warmUp,
                     TextStorePaths paths) {
    // Steps after the load itself must not keep "loaded" from being sent.
    const auto quietly = [](const char *what, auto &&step) {
        try {
            step();
        } catch (const std::exception &e) {
            log(std::string(what) + ": " + e.what());
        } catch (...) {
            log(std::string(what) + " failed");
        }
    };
    const auto started = clock_.now();
    std::shared_ptr<Engine> engine;
    std::optional<std::string> failure;
    try {
        engine = services_.makeEngine(modelDir, vadFile);
        if (!engine)
            throw std::runtime_error("speech model not found in " + modelDir.string());
        engine->load();
    } catch (const std::exception &e) {
        failure = e.what();
    } catch (...) {
        failure = "speech model could not be loaded from " + modelDir.string();
    }
    if (failure) {
        isolated([&] {
            loadError_ = failure;
            loading_ = false;
        });
        quietly("model state", [&] { onMain([&] { services_.dictation->setModelState("mancante"); }); });
        out_.emitError(id, errorCode::modelMissing, *failure);
        return;
    }
    if (warmUp) {
        try {
            engine->transcribe(std::vector<float>(16000, 0.0f));
        } catch (...) {
            // Ignored: a failed warm-up leaves the loaded model usable.
        }
    }
    quietly("text stores", [&] { services_.textStores->configure(paths, false); });
    bool voiceDetector = false;
    quietly("voice detector", [&] { voiceDetector = engine->hasVoiceDetector(); });
    isolated([&] {
        voiceDetector_ = voiceDetector;
        engine_ = engine;
        loadError_.reset();
        loading_ = false;
    });
    quietly("model state", [&] {
        onMain([&] {
            services_.dictation->setEngine(engine);
            services_.dictation->setModelState("pronto");
        });
    });
    const double seconds = std::chrono::duration<double>(clock_.now() - started).count();
    out_.emit("loaded", id, loadedFields(*engine, seconds));
}

json Helper::loadedFields(const Engine &engine, double seconds) {
    const bool voiceDetector = isolated([&] { return voiceDetector_; });
    return {{"modelDir", engine.modelDirectory().string()},
            {"voiceDetector", voiceDetector},
            {"terms", services_.textStores->termCount()},
            {"corrections", services_.textStores->correctionCount()},
            {"seconds", seconds}};
}

json Helper::status() {
    std::shared_ptr<Engine> engine;
    json fields = json::object();
    isolated([&] {
        engine = engine_;
        fields["protocol"] = protocolVersion;
        fields["loaded"] = engine_ != nullptr;
        fields["loading"] = loading_;
        fields["loadError"] = nullable(loadError_);
        fields["recording"] = live_ != nullptr;
        fields["busy"] = busy_;
        fields["fileJob"] = fileJob_.has_value();
        fields["voiceDetector"] = voiceDetector_;
    });
    fields["microphone"] = services_.microphone->status();
    fields["modelDir"] =
        engine ? engine->modelDirectory().string() : HarkenerCore::ModelLocation::defaultDirectory().string();
    fields["terms"] = services_.textStores->termCount();
    fields["corrections"] = services_.textStores->correctionCount();
    return fields;
}

// ---- checks shared by the job commands ----

bool Helper::requirePath(const Command &c, std::optional<std::string> &path, const char *message) {
    path = c.string("path");
    if (!path)
        out_.emitError(c.id, errorCode::badCommand, message);
    return path.has_value();
}

bool Helper::requireFile(const Command &c, const std::string &path) {
    std::error_code ec;
    if (fs::exists(fs::path(path), ec))
        return true;
    out_.emitError(c.id, errorCode::fileMissing, "no file at " + path);
    return false;
}

bool Helper::requireModel(const Command &c) {
    std::optional<std::string> message;
    isolated([&] {
        if (!engine_ || loading_)
            message = loadError_.value_or("model not loaded yet");
    });
    if (message)
        out_.emitError(c.id, errorCode::notReady, *message);
    return !message;
}

bool Helper::requireIdle(const Command &c, bool meetingCounts) {
    const bool running = isolated([&] { return audioJobRunningLocked() || (meetingCounts && meeting_); });
    if (running || gate_.dictation()) {
        out_.emitError(c.id, errorCode::busy, "another job is running");
        return false;
    }
    return true;
}

// ---- front-end dictation ----

void Helper::start(const Command &c) {
    if (!requireModel(c) || !requireIdle(c))
        return;
    const std::string microphone = services_.microphone->status();
    if (microphone != "authorized") {
        out_.emitError(c.id, errorCode::microphoneDenied,
                       "microphone not allowed (status " + microphone + ")");
        return;
    }
    throw NotAvailable("dictation");
}

void Helper::stop(const Command &c) {
    const bool recording = isolated([&] { return live_ && current_; });
    if (!recording) {
        out_.emitError(c.id, errorCode::notRecording, "no dictation is recording");
        return;
    }
    throw NotAvailable("dictation");
}

void Helper::cancel(const Command &c) {
    enum class What { dictation, finishing, meeting, file, nothing } what = What::nothing;
    std::shared_ptr<LiveLoop> loop;
    std::shared_ptr<StopFlag> stopFlag;
    std::optional<std::string> recordingPath, jobId;
    isolated([&] {
        if (live_) {
            what = What::dictation;
        } else if (busy_) {
            what = What::finishing;
        } else if (meeting_) {
            what = What::meeting;
        } else if (fileJob_ && fileJob_->generation == generation_) {
            what = What::file;
        }
        switch (what) {
        case What::dictation:
        case What::finishing:
            ++generation_;
            loop = std::move(live_);
            live_.reset();
            recordingPath = current_ ? current_->recordingPath : std::nullopt;
            break;
        case What::file:
            ++generation_;
            loop = fileJob_->live;
            stopFlag = fileJobStop_;
            jobId = fileJob_->id;
            break;
        default:
            break;
        }
    });
    switch (what) {
    case What::dictation:
    case What::finishing:
        if (loop)
            loop->cancel(); // stops the microphone and drops pending pieces
        isolated([&] {
            recorder_.reset();
            busy_ = false;
            current_.reset();
        });
        out_.emit("cancelled", c.id, {{"what", "dictation"}, {"recordingPath", nullable(recordingPath)}});
        break;
    case What::meeting:
        meetingLiveCancel();
        out_.emit("cancelled", c.id, {{"what", "meetingLive"}});
        break;
    case What::file:
        if (loop)
            loop->cancel();
        if (stopFlag)
            stopFlag->set();
        out_.emit("cancelled", c.id, {{"what", "file"}, {"jobId", nullable(jobId)}});
        break;
    case What::nothing:
        out_.emit("cancelled", c.id, {{"what", "nothing"}});
        break;
    }
}

void Helper::finalize(const Command &c) {
    const json *raw = c.member("raw");
    if (!raw || !raw->is_string()) {
        out_.emitError(c.id, errorCode::badCommand, "finalize needs \"raw\"");
        return;
    }
    const auto result =
        services_.textStores->finalText(raw->get<std::string>(), Finalize::from(c.member("finalize")));
    out_.emit("finalized", c.id, {{"text", result.text}, {"termChanges", result.changes}});
}

// ---- file jobs ----

void Helper::transcribeFile(const Command &c) {
    std::optional<std::string> path;
    if (!requirePath(c, path, "transcribeFile needs \"path\"") || !requireFile(c, *path) ||
        !requireModel(c) || !requireIdle(c))
        return;
    const std::string mode = c.string("mode").value_or("whole");
    if (mode != "whole" && mode != "dictation") {
        out_.emitError(c.id, errorCode::badCommand, "mode is whole or dictation");
        return;
    }
    throw NotAvailable("file transcription");
}

void Helper::analyzeFile(const Command &c) {
    std::optional<std::string> path;
    if (!requirePath(c, path, "analyzeFile needs \"path\"") || !requireModel(c) || !requireIdle(c))
        return;
    throw NotAvailable("file analysis");
}

// ---- meetings and diarization ----

void Helper::transcribeMeeting(const Command &c) {
    std::optional<std::string> path;
    if (!requirePath(c, path, "transcribeMeeting needs \"path\"") || !requireFile(c, *path) ||
        !requireModel(c) || !requireIdle(c))
        return;
    throw NotAvailable("meeting transcription");
}

void Helper::diarize(const Command &c) {
    std::optional<std::string> path;
    if (!requirePath(c, path, "diarize needs \"path\"") || !requireFile(c, *path))
        return;
    const json *speakers = c.member("speakers");
    if (speakers && !speakers->is_null()) {
        const auto count = saturatedInteger(*speakers);
        if (!count || *count < 1) {
            out_.emitError(c.id, errorCode::badCommand, "speakers is a whole number ≥ 1");
            return;
        }
    }
    const fs::path modelDir = c.string("modelDir")
                                  .value_or((platform::sys::applicationSupportDirectory() / "DuzezorEduzu" /
                                             "Models" / "speaker-diarization")
                                                .string());
    std::string missing;
    for (const auto &name : services_.diarizer->requiredFiles()) {
        std::error_code ec;
        if (!fs::exists(modelDir / name, ec))
            missing += (missing.empty() ? "" : ", ") + name;
    }
    if (!missing.empty()) {
        out_.emitError(c.id, errorCode::modelMissing,
                       "diarizer models missing in " + modelDir.string() + ": " + missing);
        return;
    }
    if (!requireIdle(c))
        return;
    throw NotAvailable("speaker diarization");
}

void Helper::meetingLiveStart(const Command &c) {
    std::optional<std::string> path;
    if (!requirePath(c, path, "meetingLive.start needs \"path\"") || !requireFile(c, *path) ||
        !requireModel(c) || !requireIdle(c, true))
        return;
    throw NotAvailable("live meeting transcription");
}

void Helper::meetingLiveStop(const Command &c) {
    const bool running = isolated([&] { return meeting_.has_value(); });
    if (!running) {
        out_.emitError(c.id, errorCode::notRecording, "no meeting is being transcribed");
        return;
    }
    throw NotAvailable("live meeting transcription");
}

bool Helper::meetingLiveCancel() {
    std::optional<Meeting> meeting;
    isolated([&] {
        meeting = std::move(meeting_);
        meeting_.reset();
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
    isolated([&] {
        if (fileJob_ && fileJob_->generation == meeting->gen)
            fileJob_.reset();
        ++generation_;
    });
    return true;
}

void Helper::meetingLiveReplay(const Command &c) {
    const auto path = c.string("path");
    const json *ticks = c.member("ticks");
    bool ticksValid = ticks && ticks->is_array();
    if (ticksValid)
        for (const auto &tick : *ticks)
            ticksValid = ticksValid && tick.is_number();
    if (!path || !ticksValid) {
        out_.emitError(c.id, errorCode::badCommand, "meetingLive.replay needs \"path\" and \"ticks\"");
        return;
    }
    if (!requireModel(c) || !requireIdle(c, true))
        return;
    throw NotAvailable("live meeting replay");
}

// ---- dictation, history, corrections and terms ----

void Helper::enableDictation(const Command &c) {
    if (!c.string("dataRoot")) {
        out_.emitError(c.id, errorCode::badCommand, "dictation.enable needs \"dataRoot\"");
        return;
    }
    throw NotAvailable("hot-key dictation");
}

void Helper::dictationCommand(const Command &c) {
    bool enabled = false;
    onMain([&] { enabled = services_.dictation->enabled(); });
    if (!enabled) {
        out_.emitError(c.id, errorCode::notEnabled, "send dictation.enable first");
        return;
    }
    throw NotAvailable("the dictation history and corrections");
}

void Helper::termsCommand(const Command &c) {
    if (!services_.textStores->userTermsPath()) {
        out_.emitError(c.id, errorCode::notEnabled, "send dictation.enable first");
        return;
    }
    if (c.cmd == "terms.add" && !c.string("term")) {
        out_.emitError(c.id, errorCode::badCommand, "terms.add needs a \"term\" with letters");
        return;
    }
    if (c.cmd == "terms.remove") {
        const json *term = c.member("term");
        if (!term || !term->is_string()) {
            out_.emitError(c.id, errorCode::badCommand, "terms.remove needs \"term\"");
            return;
        }
    }
    throw NotAvailable("the term list");
}

// ---- shutdown ----

void Helper::shutdown() {
    try {
        services_.systemAudio->stopAll();
    } catch (const std::exception &e) {
        log(std::string("system audio stop: ") + e.what());
    }
    onMain([&] { services_.dictation->cancelLive(); });
    meetingLiveCancel();
    std::shared_ptr<LiveLoop> live, fileLive;
    isolated([&] {
        live = live_;
        if (fileJob_)
            fileLive = fileJob_->live;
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
    out_.flush();
}

} // namespace harkener
