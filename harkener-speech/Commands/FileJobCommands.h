#pragma once
#include "harkener-speech/Commands/CommandContext.h"

namespace harkener {

// "transcribeFile" and "analyzeFile": jobs over an audio file.
class FileJobCommands {
public:
    explicit FileJobCommands(CommandContext &context) : context_(context) {}
    void addTo(CommandTable &table);

private:
    void transcribeFile(const Command &c);
    void analyzeFile(const Command &c);

    CommandContext &context_;
};

} // namespace harkener
