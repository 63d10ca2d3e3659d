#include "harkener-speech/SystemAudio/ProcessTapCapture.h"

#include "harkener-speech/Log.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace harkener {

std::optional<int32_t> procParent(int32_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    const std::string stat = text.str();
    // The command name may hold spaces and parentheses: the fields follow the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    int64_t parent = -1;
    if (!(fields >> state >> parent) || parent < 0 || parent > INT32_MAX)
        return std::nullopt;
    return static_cast<int32_t>(parent);
}

bool descends(int32_t pid, const std::set<int32_t> &from, const ParentLookup &parentOf) {
    for (int step = 0; step < 16; ++step) {
        if (from.contains(pid))
            return true;
        if (pid < 2)
            return false;
        const auto parent = parentOf(pid);
        if (!parent)
            return false;
        pid = *parent;
    }
    return false;
}

ProcessTapCapture::Failure::Failure(std::string step_, int status_)
    : std::runtime_error(step_ + " failed (" + std::to_string(status_) + ")"), step(std::move(step_)),
      status(status_) {}

ProcessTapCapture::ProcessTapCapture(ParentLookup parentOf) : parentOf_(std::move(parentOf)) {}

ProcessTapCapture::~ProcessTapCapture() {
    stop();
}

void ProcessTapCapture::start(const std::set<int32_t> &excluding, std::shared_ptr<SystemAudioChunker> chunker,
                              std::function<void()> onFail) {
    PulseSinkMonitor::Settings settings;
    settings.excludes = [excluding, parentOf = parentOf_](int32_t pid) {
        return descends(pid, excluding, parentOf);
    };
    settings.onExclusionChange = [](size_t processes, int status) {
        log("system audio: " + std::to_string(processes) + " process(es) of ours excluded (" +
            (status == 0 ? std::string("ok") : "error " + std::to_string(status)) + ")");
    };
    settings.onEnd = [onFail = std::move(onFail)](const std::string &reason) {
        log("system audio (process tap) stopped: " + reason);
        if (onFail)
            onFail();
    };
    try {
        monitor_.start(std::move(settings), std::move(chunker));
    } catch (const PulseSinkMonitor::Error &e) {
        throw Failure(e.step, e.status);
    }
    sourceRate_ = monitor_.rate();
}

void ProcessTapCapture::stop() {
    monitor_.stop();
}

} // namespace harkener
