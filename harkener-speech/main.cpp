// harkener-speech: the speech service. Commands arrive as JSON lines on standard input,
// events leave as JSON lines on standard output, log lines go to standard error.
#include "DuzezorEduzu/Shared/Logging/ProfilingLine.h"
#include "harkener-speech/CommandLoop.h"
#include "harkener-speech/Helper.h"
#include "harkener-speech/JobGate.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/Out.h"
#include "harkener-speech/Services.h"
#include "platform/audio/AudioLog.h"
#include "platform/sys/Channel.h"
#include "platform/sys/RunLoop.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <unistd.h>

int main() {
    using namespace harkener;
    // What the audio layer has to say about a file (a cut-off recording read up to its last whole
    // frame) belongs in the service's own log.
    platform::audio::setAudioLogWriter([](std::string_view line) { log(line); });
    DuzezorEduzu::setProfilingLinePrefix(std::string(logPrefix));
    auto &mainLoop = platform::sys::RunLoop::main();
    auto &out = Out::shared();
    auto services = Services::defaults();
    const auto dictation = services.dictation;
    // Both live until the process ends: job threads may still use them while it exits.
    auto *helper = new Helper(std::move(services), out, mainLoop, JobGate::shared());
    auto *lines = new platform::sys::Channel<std::string>();
    // Set before the reader ends the line stream, so the command task sees it once the stream ends.
    auto *inputFailed = new std::atomic<bool>(false);

    std::thread([lines, inputFailed] {
        if (!readLines(STDIN_FILENO, *lines))
            inputFailed->store(true);
    }).detach();
    std::thread([lines, helper, dictation, inputFailed, &mainLoop, &out] {
        const bool quit = runCommandLoop(*lines, *helper, out);
        // The exit below skips every destructor: what the desktop holds for us is handed over now.
        mainLoop.sync([&] { dictation->endOfService(); });
        // Job tasks without a live loop end with the process; their late events are dropped
        // whole rather than cut off mid-line.
        out.close();
        // Input that could not be read is no end the front end asked for.
        std::_Exit(!quit && inputFailed->load() ? EXIT_FAILURE : 0);
    }).detach();

    mainLoop.run();
    return 0;
}
