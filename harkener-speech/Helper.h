#pragma once
#include "harkener-speech/Command.h"
#include "harkener-speech/Commands/CommandContext.h"
#include "harkener-speech/Commands/DictationCommands.h"
#include "harkener-speech/Commands/FileJobCommands.h"
#include "harkener-speech/Commands/HotKeyDictationCommands.h"
#include "harkener-speech/Commands/MeetingCommands.h"
#include "harkener-speech/Commands/SessionCommands.h"
#include "harkener-speech/Commands/TextStoreCommands.h"
#include "harkener-speech/JobGate.h"
#include "harkener-speech/Out.h"
#include "harkener-speech/Services.h"
#include "platform/sys/Clock.h"
#include "platform/sys/RunLoop.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace harkener {

// The command handler: sends each command to the handler of its family (see Commands/), all of
// them over one shared job state.
class Helper final {
public:
    enum class Next { proceed, quit };

    Helper(Services services, Out &out, platform::sys::RunLoop &mainLoop, JobGate &gate,
           const platform::sys::Clock &clock = platform::sys::steadyClock());
    ~Helper(); // stops and joins the job tasks
    Helper(const Helper &) = delete;
    Helper &operator=(const Helper &) = delete;

    // Runs one command to the point where the command loop may read the next line. After
    // "quit" (shutdown done) it returns Next::quit.
    Next handle(const Command &command);
    // Every name the dispatch table answers, "quit" included; the "systemAudio." family answers
    // its own names.
    std::vector<std::string> commandNames() const;
    // Stops what runs and flushes the events; used at end of input and on "quit".
    void shutdown();

    nlohmann::json status();
    nlohmann::json loadedFields(const Engine &engine, double seconds);
    void syncGate();

    struct Imported {
        int dictations = 0;
        // What the old folder held that could not be copied (a named pipe, an unreadable file), by
        // its path below the old folder; each is also logged with the reason.
        std::vector<std::string> skipped;
    };
    // Copies an older data folder's history, "corrections.json" and "term-blocks.json" into `root`
    // the first time the root is used. Afterwards root/"history" exists. Throws
    // std::filesystem::filesystem_error when the file system refuses to make or fill the new folder.
    static Imported importOnce(const std::filesystem::path &root,
                               const std::optional<std::filesystem::path> &source);
    // Waits until every job task has ended (tests).
    void waitForJobs();

private:
    void dispatch(const Command &c);

    CommandContext context_; // first: the families below work through it
    SessionCommands session_{context_};
    DictationCommands dictation_{context_};
    HotKeyDictationCommands hotKeyDictation_{context_};
    FileJobCommands fileJobs_{context_};
    MeetingCommands meetings_{context_};
    TextStoreCommands textStores_{context_};
    CommandTable table_;
};

} // namespace harkener
