#include "harkener-speech/Commands/FileJobCommands.h"

#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/NotAvailable.h"

namespace harkener {

void FileJobCommands::addTo(CommandTable &table) {
    table["transcribeFile"] = [this](const Command &c) { transcribeFile(c); };
    table["analyzeFile"] = [this](const Command &c) { analyzeFile(c); };
}

void FileJobCommands::transcribeFile(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "transcribeFile needs \"path\"") || !context_.requireFile(c, *path) ||
        !context_.requireModel(c) || !context_.requireIdle(c))
        return;
    const std::string mode = c.string("mode").value_or("whole");
    if (mode != "whole" && mode != "dictation") {
        context_.out.emitError(c.id, errorCode::badCommand, "mode is whole or dictation");
        return;
    }
    throw NotAvailable("file transcription");
}

void FileJobCommands::analyzeFile(const Command &c) {
    std::optional<std::string> path;
    if (!context_.requirePath(c, path, "analyzeFile needs \"path\"") || !context_.requireModel(c) ||
        !context_.requireIdle(c))
        return;
    throw NotAvailable("file analysis");
}

} // namespace harkener
