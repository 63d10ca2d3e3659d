#pragma once
#include "harkener-speech/Commands/CommandContext.h"

namespace harkener {

// "textStores.reload" and "terms.*": the term lists and corrections the final text goes through.
class TextStoreCommands {
public:
    explicit TextStoreCommands(CommandContext &context) : context_(context) {}
    void addTo(CommandTable &table);
    // The store files a command names; the terms folder is the load's alone.
    static TextStorePaths pathsFrom(const Command &c);

private:
    void reload(const Command &c);
    void terms(const Command &c);

    CommandContext &context_;
};

} // namespace harkener
