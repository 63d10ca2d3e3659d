#include "harkener-speech/CommandLoop.h"

#include "HarkenerCore/ModelLocation.h"
#include "harkener-speech/Command.h"
#include "harkener-speech/ErrorCodes.h"
#include "harkener-speech/Helper.h"
#include "harkener-speech/LineText.h"
#include "harkener-speech/Log.h"
#include "harkener-speech/Out.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace harkener {

nlohmann::json helloFields() {
    return {{"protocol", protocolVersion},
            {"engine", "HarkenerCore"},
            {"modelFolder", HarkenerCore::ModelLocation::folderName},
            {"defaultModelDir", HarkenerCore::ModelLocation::defaultDirectory().string()},
            {"defaultVadFile", HarkenerCore::ModelLocation::defaultVadFile().string()},
            {"capabilities",
             {"dictation", "file", "finalize", "analyze", "meetingFile", "meetingLive", "diarize",
              "systemAudio"}},
            {"reserved", {"meeting"}},
            {"pid", static_cast<long long>(::getpid())}};
}

namespace {

void pushLine(std::string_view line, platform::sys::Channel<std::string> &lines) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    const std::string text = repairUtf8(line);
    const std::string_view trimmed = trimHorizontal(text);
    if (!trimmed.empty())
        lines.push(std::string(trimmed));
}

} // namespace

bool readLines(int fd, platform::sys::Channel<std::string> &lines) {
    std::string partial;
    std::string buffer(1 << 16, '\0');
    bool whole = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking input with nothing in it yet: the next command is still to come.
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (n < 0) {
            log(std::string("cannot read standard input: ") + std::strerror(errno) + "; the service ends");
            whole = false;
            break;
        }
        if (n == 0)
            break;
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
        for (;;) {
            const auto newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                partial.append(chunk);
                break;
            }
            if (partial.empty()) {
                pushLine(chunk.substr(0, newline), lines);
            } else {
                partial.append(chunk.substr(0, newline));
                pushLine(partial, lines);
                partial.clear();
            }
            chunk.remove_prefix(newline + 1);
        }
    }
    if (!partial.empty())
        pushLine(partial, lines); // a last line without a line feed still counts
    lines.close();
    return whole;
}

bool runCommandLoop(platform::sys::Channel<std::string> &lines, Helper &helper, Out &out) {
    out.emit("hello", std::nullopt, helloFields());
    while (auto line = lines.pop()) {
        const auto command = Command::parse(*line);
        if (!command) {
            out.emitError(std::nullopt, errorCode::badCommand,
                          "not a JSON command: " + firstCharacters(*line, 200));
            continue;
        }
        if (helper.handle(*command) == Helper::Next::quit)
            return true;
    }
    helper.shutdown();
    return false;
}

} // namespace harkener
