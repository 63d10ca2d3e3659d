#pragma once
#include "harkener-speech/Commands/CommandContext.h"

namespace harkener {

// "dictation.enable" and the commands it opens: "dictation.*", "history.*", "corrections.*" and
// "copyLast", answered by the hot-key dictation service.
class HotKeyDictationCommands {
public:
    explicit HotKeyDictationCommands(CommandContext &context) : context_(context) {}
    void addTo(CommandTable &table);

private:
    void enable(const Command &c);
    void afterEnable(const Command &c);

    CommandContext &context_;
};

} // namespace harkener
