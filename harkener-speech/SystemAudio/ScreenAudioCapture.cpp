#include "harkener-speech/SystemAudio/ScreenAudioCapture.h"

#include "harkener-speech/Log.h"

namespace harkener {

ProcessTapUnavailable::ProcessTapUnavailable(std::string reason_)
    : std::runtime_error("ProcessTapUnavailable(reason: \"" + reason_ + "\")"), reason(std::move(reason_)) {}

ScreenAudioCapture::~ScreenAudioCapture() {
    stop();
}

void ScreenAudioCapture::start(const std::set<int32_t> &, std::shared_ptr<SystemAudioChunker> chunker,
                               std::function<void()> onFail) {
    PulseSinkMonitor::Settings settings;
    settings.streamName = "System audio (whole output)";
    settings.rate = kRate;
    settings.onEnd = [onFail = std::move(onFail)](const std::string &reason) {
        log("system audio (screen capture) stopped: " + reason);
        if (onFail)
            onFail();
    };
    try {
        monitor_.start(std::move(settings), std::move(chunker));
    } catch (const PulseSinkMonitor::Error &e) {
        if (e.noSink)
            throw ProcessTapUnavailable("no display");
        throw std::runtime_error(std::string("cannot record the computer's sound: ") + e.what());
    }
}

void ScreenAudioCapture::stop() {
    monitor_.stop();
}

} // namespace harkener
