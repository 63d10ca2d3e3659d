#pragma once
#include "harkener-speech/Commands/CommandContext.h"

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

    CommandContext &context_;
};

} // namespace harkener
