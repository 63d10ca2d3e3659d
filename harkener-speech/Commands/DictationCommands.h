#pragma once
#include "harkener-speech/Commands/CommandContext.h"
#include "harkener-speech/Finalize.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace harkener {

// "start", "stop", "cancel" and "finalize": dictation driven by the front end, and the cancel
// of whatever job runs.
class DictationCommands {
public:
    explicit DictationCommands(CommandContext &context) : context_(context) {}
    void addTo(CommandTable &table);

private:
    void start(const Command &c);
    void stop(const Command &c);
    void cancel(const Command &c);
    void finalize(const Command &c);
    // The finishing task of a stopped dictation; it ends the dictation whatever happens.
    void finish(const std::optional<std::string> &id, const std::shared_ptr<LiveLoop> &loop,
                HarkenerCore::LiveAudioSource &recorder, const JobState::Current &dictation,
                int64_t generation, const Finalize &options);
    // Tells the front end at once, and only while `recorder`'s dictation records and after it
    // was announced, that its microphone failed, or that its recording file can no longer be
    // written; each once per dictation.
    void reportLoss(const HarkenerCore::LiveAudioSource *recorder, const std::string &failure);

    CommandContext &context_;
};

} // namespace harkener
