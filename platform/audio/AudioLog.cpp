#include "platform/audio/AudioLog.h"

#include "platform/sys/SystemLog.h"

#include <mutex>

namespace platform::audio {

namespace {

std::mutex &writerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(std::string_view)> &writerSlot() {
    static std::function<void(std::string_view)> writer;
    return writer;
}

} // namespace

void audioLog(std::string_view message) {
    std::function<void(std::string_view)> writer;
    {
        std::lock_guard lock(writerMutex());
        writer = writerSlot();
    }
    if (writer)
        writer(message);
    else
        sys::SystemLog("harkener-speech", "audio").write(sys::SystemLogType::defaultType, message);
}

void setAudioLogWriter(std::function<void(std::string_view)> writer) {
    std::lock_guard lock(writerMutex());
    writerSlot() = std::move(writer);
}

} // namespace platform::audio
