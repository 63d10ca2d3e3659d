#include "harkener-speech/Commands/MeetingCommands.h"

#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/NotAvailable.h"
#include "platform/sys/UserFolders.h"

#include <filesystem>
#include <system_error>

namespace harkener {

using nlohmann::json;

void MeetingCommands::addTo(CommandTable &table) {
    table["transcribeMeeting"] = [this](const Command &c) { transcribeMeeting(c); };
    table["diarize"] = [this](const Command &c) { diarize(c); };
    table["meetingLive.start"] = [this](const Command &c) { liveStart(c); };
    table["meetingLive.stop"] = [this](const Command &c) { liveStop(c); };
    table["meetingLive.cancel"] = [this](const Command &c) {
        context_.out.emit("cancelled", c.id,
                          {{"what", context_.cancelMeeting() ? "meetingLive" : "nothing"}});
    };
    table["meetingLive.replay"] = [this](const Command &c) { liveReplay(c); };
    table["startMeeting"] = [this](const Command &c) {
        context_.out.emitError(c.id, errorCode::notImplemented,
                               "meeting recording (microphone + computer audio) comes later");
    };
}

void MeetingCommands::transcribeMeeting(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "transcribeMeeting needs \"path\"") ||
        !context_.requireFile(c, *path) || !context_.requireModel(c) || !context_.requireIdle(c))
        return;
    throw NotAvailable("meeting transcription");
}

void MeetingCommands::diarize(const Command &c) {
    namespace fs = std::filesystem;
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "diarize needs \"path\"") || !context_.requireFile(c, *path))
        return;
    const json *speakers = c.member("speakers");
    if (speakers && !speakers->is_null()) {
        const auto count = saturatedInteger(*speakers);
        if (!count || *count < 1) {
            context_.out.emitError(c.id, errorCode::badCommand, "speakers is a whole number ≥ 1");
            return;
        }
    }
    const fs::path modelDir = c.string("modelDir")
                                  .value_or((platform::sys::applicationSupportDirectory() / "DuzezorEduzu" /
                                             "Models" / "speaker-diarization")
                                                .string());
    std::string missing;
    for (const auto &name : context_.services.diarizer->requiredFiles()) {
        std::error_code ec;
        if (!fs::exists(modelDir / name, ec))
            missing += (missing.empty() ? "" : ", ") + name;
    }
    if (!missing.empty()) {
        context_.out.emitError(c.id, errorCode::modelMissing,
                               "diarizer models missing in " + modelDir.string() + ": " + missing);
        return;
    }
    if (!context_.requireIdle(c))
        return;
    throw NotAvailable("speaker diarization");
}

void MeetingCommands::liveStart(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "meetingLive.start needs \"path\"") ||
        !context_.requireFile(c, *path) || !context_.requireModel(c) || !context_.requireIdle(c, true))
        return;
    throw NotAvailable("live meeting transcription");
}

void MeetingCommands::liveStop(const Command &c) {
    const bool running = context_.withState([](JobState &s) { return s.meeting.has_value(); });
    if (!running) {
        context_.out.emitError(c.id, errorCode::notRecording, "no meeting is being transcribed");
        return;
    }
    throw NotAvailable("live meeting transcription");
}

void MeetingCommands::liveReplay(const Command &c) {
    const auto path = c.string("path");
    const json *ticks = c.member("ticks");
    bool ticksValid = ticks && ticks->is_array();
    if (ticksValid)
        for (const auto &tick : *ticks)
            ticksValid = ticksValid && tick.is_number();
    if (!path || !ticksValid) {
        context_.out.emitError(c.id, errorCode::badCommand,
                               "meetingLive.replay needs \"path\" and \"ticks\"");
        return;
    }
    if (!context_.requireModel(c) || !context_.requireIdle(c, true))
        return;
    throw NotAvailable("live meeting replay");
}

} // namespace harkener
