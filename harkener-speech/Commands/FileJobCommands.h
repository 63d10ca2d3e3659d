#pragma once
#include "harkener-speech/Commands/CommandContext.h"
#include "harkener-speech/Finalize.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace harkener {

// "transcribeFile" and "analyzeFile": jobs over an audio file.
class FileJobCommands {
public:
    explicit FileJobCommands(CommandContext &context) : context_(context) {}
    void addTo(CommandTable &table);

    // The replay speed of a "dictation" job: a finite number above 0, else 20.
    static double replaySpeed(std::optional<double> speed);

private:
    void transcribeFile(const Command &c);
    void analyzeFile(const Command &c);
    void runFile(const std::optional<std::string> &id, int64_t generation, const std::filesystem::path &file,
                 const std::string &mode, double speed, const Finalize &options,
                 std::shared_ptr<Engine> engine, std::stop_token stop, std::stop_token cancelled);
    void runWhole(const std::optional<std::string> &id, int64_t generation, const std::filesystem::path &file,
                  const Finalize &options, Engine &engine, std::stop_token cancelled);
    void runReplay(const std::optional<std::string> &id, int64_t generation,
                   const std::filesystem::path &file, double speed, const Finalize &options,
                   std::shared_ptr<Engine> engine, std::stop_token stop);
    // Frees the job's slot, then sends its "fileResult".
    void sendFileResult(const std::optional<std::string> &id, int64_t generation, const std::string &raw,
                        const Finalize &options, double audioSeconds, double processingSeconds);

    CommandContext &context_;
};

} // namespace harkener
