#pragma once
#include "harkener-speech/Commands/CommandContext.h"

namespace harkener {

// "transcribeMeeting", "diarize", "startMeeting" and "meetingLive.*": meetings and who spoke when.
class MeetingCommands {
public:
    explicit MeetingCommands(CommandContext &context) : context_(context) {}
    void addTo(CommandTable &table);

private:
    void transcribeMeeting(const Command &c);
    void diarize(const Command &c);
    void liveStart(const Command &c);
    void liveStop(const Command &c);
    void liveReplay(const Command &c);

    CommandContext &context_;
};

} // namespace harkener
