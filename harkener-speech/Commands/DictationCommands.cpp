#include "harkener-speech/Commands/DictationCommands.h"

#include "HarkenerCore/LiveAudioSource.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/LevelBox.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/NotAvailable.h"
#include "harkener-speech/ReadablePath.h"
#include "harkener-speech/Rounding.h"

#include <chrono>
#include <filesystem>
#include <utility>
#include <vector>

namespace harkener {

using nlohmann::json;

namespace {
// A dictation shorter than this holds no word worth keeping.
constexpr double minimumDictationSeconds = 0.35;
} // namespace

void DictationCommands::addTo(CommandTable &table) {
    table["start"] = [this](const Command &c) { start(c); };
    table["stop"] = [this](const Command &c) { stop(c); };
    table["cancel"] = [this](const Command &c) { cancel(c); };
    table["finalize"] = [this](const Command &c) { finalize(c); };
}

void DictationCommands::start(const Command &c) {
    if (!context_.requireModel(c) || !context_.requireIdle(c))
        return;
    const std::string microphone = context_.services.microphone->status();
    if (microphone != "authorized") {
        context_.out.emitError(c.id, errorCode::microphoneDenied,
                               "microphone not allowed (status " + microphone + ")");
        return;
    }
    const auto recordingPath = c.string("recordingPath");
    // A recording path that cannot be written is the file's fault, not the microphone's.
    if (const auto refusal = recordingPath ? writeRefusal(*recordingPath) : std::nullopt) {
        context_.out.emitError(c.id, errorCode::fileMissing, *refusal);
        return;
    }
    const auto engine = context_.withState([](JobState &s) { return s.engine; });
    const auto box = std::make_shared<LevelBox>();
    Out *out = &context_.out;
    std::shared_ptr<HarkenerCore::LiveAudioSource> recorder;
    std::shared_ptr<LiveLoop> loop;
    // The recorder a failure comes from, known once it is made (before it starts).
    const auto source = std::make_shared<const HarkenerCore::LiveAudioSource *>(nullptr);
    try {
        recorder = context_.services.makeRecorder(
            recordingPath ? std::optional<std::filesystem::path>(*recordingPath) : std::nullopt,
            [box](float level) { box->store(level); },
            [box, out](const std::vector<float> &peaks) {
                json rounded = json::array();
                for (const float peak : peaks)
                    rounded.push_back(roundToFourDecimals(peak));
                out->emit("levels", std::nullopt,
                          {{"level", roundToFourDecimals(box->load())}, {"peaks", std::move(rounded)}});
            },
            [this, source](const std::string &failure) { reportLoss(*source, failure); });
        *source = recorder.get();
        loop = context_.services.makeLiveLoop(engine, recorder);
    } catch (const NotAvailable &) {
        throw;
    } catch (const std::exception &e) {
        context_.out.emitError(c.id, errorCode::microphoneUnavailable, e.what());
        return;
    }
    context_.withState([&](JobState &s) {
        s.recorder = recorder;
        s.live = loop;
        s.current = JobState::Current{c.id, std::chrono::system_clock::now(), recordingPath, false, false};
    });
    std::optional<std::string> failure;
    std::string_view code = errorCode::microphoneUnavailable;
    try {
        loop->start();
        // The recording file is made as the recorder starts; a path that cannot be written is
        // refused now rather than found missing after the user has spoken.
        if ((failure = recorder->recordingFailure()))
            code = errorCode::fileMissing;
        else
            failure = recorder->failure();
        if (failure)
            loop->cancel();
    } catch (const std::exception &e) {
        failure = e.what();
    }
    if (failure) {
        context_.withState([](JobState &s) {
            s.live.reset();
            s.recorder.reset();
            s.current.reset();
        });
        context_.out.emitError(c.id, code, *failure);
        return;
    }
    context_.out.emit("started", c.id, {{"recordingPath", textOrNull(recordingPath)}});
    context_.withState([&](JobState &s) {
        if (s.current && s.recorder == recorder)
            s.current->announced = true;
    });
    // A loss between the check above and "started" is told now.
    if (const auto lost = recorder->failure())
        reportLoss(recorder.get(), *lost);
}

void DictationCommands::reportLoss(const HarkenerCore::LiveAudioSource *recorder,
                                   const std::string &failure) {
    const auto current = [&](JobState &s) {
        return s.live && s.current && s.recorder.get() == recorder && s.current->announced;
    };
    std::shared_ptr<HarkenerCore::LiveAudioSource> source;
    context_.withState([&](JobState &s) {
        if (current(s))
            source = s.recorder;
    });
    if (!source)
        return; // stopped or cancelled first: the result or the cancel says the rest
    // A recording file that can no longer be written (a full disk) is the file's fault: the
    // capture goes on, and a later loss of the microphone is still told.
    const bool fileFailure = source->recordingFailure() == failure;
    const bool report = context_.withState([&](JobState &s) {
        if (!current(s))
            return false;
        bool &told = fileFailure ? s.current->fileFailureReported : s.current->lossReported;
        return !std::exchange(told, true);
    });
    if (!report)
        return;
    if (fileFailure) {
        log("the dictation's recording file failed: " + failure);
        context_.out.emitError(std::nullopt, errorCode::fileMissing, failure);
        return;
    }
    log("the dictation's microphone failed: " + failure);
    context_.out.emitError(std::nullopt, errorCode::microphoneUnavailable, failure);
}

void DictationCommands::stop(const Command &c) {
    const bool recording = context_.withState([](JobState &s) { return s.live && s.current; });
    if (!recording) {
        context_.out.emitError(c.id, errorCode::notRecording, "no dictation is recording");
        return;
    }
    std::shared_ptr<LiveLoop> loop;
    std::shared_ptr<HarkenerCore::LiveAudioSource> recorder;
    JobState::Current dictation;
    int64_t generation = 0;
    context_.withState([&](JobState &s) {
        loop = std::move(s.live);
        s.live.reset();
        s.finishing = loop;
        s.finishingGeneration = s.generation;
        recorder = s.recorder;
        dictation = *s.current;
        s.busy = true;
        generation = s.generation;
    });
    const Finalize options = Finalize::from(c.member("finalize"));
    context_.out.emit("stopping", c.id);
    try {
        context_.spawn([this, id = c.id, loop, recorder, dictation, generation, options](std::stop_token) {
            finish(id, loop, *recorder, dictation, generation, options);
        });
    } catch (const std::exception &e) {
        loop->cancel();
        context_.finishDictation(loop, generation, "error", c.id,
                                 {{"code", errorCode::transcriptionFailed}, {"message", e.what()}});
    }
}

void DictationCommands::finish(const std::optional<std::string> &id, const std::shared_ptr<LiveLoop> &loop,
                               HarkenerCore::LiveAudioSource &recorder, const JobState::Current &dictation,
                               int64_t generation, const Finalize &options) {
    const auto stopped = context_.clock.now();
    // The dictation holds the service until its answer is queued: a "cancel" meanwhile is answered
    // "dictation" and drops the answer, one after it finds nothing, and a "start" waits for it.
    const auto end = [&](std::string_view event, nlohmann::json fields) {
        context_.finishDictation(loop, generation, event, id, std::move(fields));
    };
    const auto failed = [&](const std::string &message) {
        end("error", {{"code", errorCode::transcriptionFailed}, {"message", message}});
    };
    LiveLoop::Result result;
    try {
        result = loop->finish();
    } catch (const std::exception &e) {
        return failed(e.what());
    }
    // A microphone lost mid-sentence or a recording file cut short: the text goes out, and so
    // does what went wrong.
    const auto failure = recorder.failure();
    if (!context_.current(generation))
        return end("result", {}); // cancelled while finishing: only the service is freed
    try {
        const auto final = context_.services.textStores->finalText(result.raw, options);
        const double ready = std::chrono::duration<double>(context_.clock.now() - stopped).count();
        end("result", {{"raw", result.raw},
                       {"text", final.text},
                       {"termChanges", final.changes},
                       {"seconds", result.seconds},
                       {"readyAfterStop", ready},
                       {"tooShort", result.seconds < minimumDictationSeconds},
                       {"recordingPath", textOrNull(dictation.recordingPath)},
                       {"startedId", textOrNull(dictation.id)},
                       {"failure", textOrNull(failure)}});
    } catch (const std::exception &e) {
        failed(e.what());
    }
}

void DictationCommands::cancel(const Command &c) {
    enum class What { dictation, finishing, meeting, file, nothing } what = What::nothing;
    std::shared_ptr<LiveLoop> loop;
    std::shared_ptr<MeetingLive> meeting;
    std::shared_ptr<StopFlag> stopFlag;
    std::optional<std::string> recordingPath, jobId;
    context_.withState([&](JobState &s) {
        if (s.live) {
            what = What::dictation;
        } else if (s.busy && s.finishingGeneration == s.generation) {
            what = What::finishing; // once: a second cancel finds it cancelled
        } else if (s.meeting) {
            what = What::meeting;
        } else if (s.fileJob && s.fileJob->generation == s.generation) {
            what = What::file;
        }
        switch (what) {
        case What::dictation:
            ++s.generation;
            loop = std::move(s.live);
            s.live.reset();
            recordingPath = s.current ? s.current->recordingPath : std::nullopt;
            break;
        case What::finishing:
            // The finishing task frees the service when it has ended (cut short by the loop's
            // cancel); nothing of it is sent after this.
            ++s.generation;
            loop = s.finishing;
            recordingPath = s.current ? s.current->recordingPath : std::nullopt;
            break;
        case What::file:
            ++s.generation;
            loop = s.fileJob->live;
            meeting = s.fileJob->meeting;
            stopFlag = s.fileJobStop;
            jobId = s.fileJob->id;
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
        if (what == What::dictation)
            context_.withState([](JobState &s) {
                s.recorder.reset();
                s.current.reset();
            });
        context_.out.emit("cancelled", c.id,
                          {{"what", "dictation"}, {"recordingPath", textOrNull(recordingPath)}});
        break;
    case What::meeting:
        context_.cancelMeeting();
        context_.out.emit("cancelled", c.id, {{"what", "meetingLive"}});
        break;
    case What::file:
        if (loop)
            loop->cancel();
        if (stopFlag)
            stopFlag->set();
        if (meeting) {
            // A meeting being finished: what is left of its transcription is not worth the wait.
            try {
                meeting->cancel();
            } catch (const std::exception &e) {
                log(std::string("meeting cancel: ") + e.what());
            }
        }
        context_.out.emit("cancelled", c.id, {{"what", "file"}, {"jobId", textOrNull(jobId)}});
        break;
    case What::nothing:
        context_.out.emit("cancelled", c.id, {{"what", "nothing"}});
        break;
    }
}

void DictationCommands::finalize(const Command &c) {
    const json *raw = c.member("raw");
    if (!raw || !raw->is_string()) {
        context_.out.emitError(c.id, errorCode::badCommand, "finalize needs \"raw\"");
        return;
    }
    const auto result = context_.services.textStores->finalText(raw->get<std::string>(),
                                                                Finalize::from(c.member("finalize")));
    context_.out.emit("finalized", c.id, {{"text", result.text}, {"termChanges", result.changes}});
}

} // namespace harkener
