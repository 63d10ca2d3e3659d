#include "harkener-speech/Commands/DictationCommands.h"

#include "HarkenerCore/LiveAudioSource.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/NotAvailable.h"

namespace harkener {

using nlohmann::json;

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
    throw NotAvailable("dictation");
}

void DictationCommands::stop(const Command &c) {
    const bool recording = context_.withState([](JobState &s) { return s.live && s.current; });
    if (!recording) {
        context_.out.emitError(c.id, errorCode::notRecording, "no dictation is recording");
        return;
    }
    throw NotAvailable("dictation");
}

void DictationCommands::cancel(const Command &c) {
    enum class What { dictation, finishing, meeting, file, nothing } what = What::nothing;
    std::shared_ptr<LiveLoop> loop;
    std::shared_ptr<StopFlag> stopFlag;
    std::optional<std::string> recordingPath, jobId;
    context_.withState([&](JobState &s) {
        if (s.live) {
            what = What::dictation;
        } else if (s.busy) {
            what = What::finishing;
        } else if (s.meeting) {
            what = What::meeting;
        } else if (s.fileJob && s.fileJob->generation == s.generation) {
            what = What::file;
        }
        switch (what) {
        case What::dictation:
        case What::finishing:
            ++s.generation;
            loop = std::move(s.live);
            s.live.reset();
            recordingPath = s.current ? s.current->recordingPath : std::nullopt;
            break;
        case What::file:
            ++s.generation;
            loop = s.fileJob->live;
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
        context_.withState([](JobState &s) {
            s.recorder.reset();
            s.busy = false;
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
