#pragma once
#include "harkener-speech/Commands/CommandContext.h"
#include "harkener-speech/Finalize.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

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

    struct DiarizeRequest {
        std::filesystem::path file, modelDir;
        std::optional<int64_t> speakers, minSpeakers, maxSpeakers;
        std::optional<double> threshold;
    };
    void runMeeting(const std::optional<std::string> &id, int64_t generation,
                    const std::filesystem::path &file, const Finalize &options, Engine &engine,
                    const StopFlag &stop);
    void finishMeeting(const std::optional<std::string> &id, const JobState::Meeting &meeting,
                       const Finalize &options);
    void runReplay(const std::optional<std::string> &id, int64_t generation, const std::string &file,
                   const std::vector<int64_t> &counts, std::shared_ptr<Engine> engine,
                   const StopFlag &cancelled, std::stop_token ending);
    void runDiarize(const std::optional<std::string> &id, int64_t generation, const DiarizeRequest &request,
                    std::stop_token stop);

    CommandContext &context_;
};

} // namespace harkener
