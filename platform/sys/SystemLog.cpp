#include "platform/sys/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace platform::sys {

namespace {

std::mutex &sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

SystemLog::Sink &sinkSlot() {
    static SystemLog::Sink sink;
    return sink;
}

int priorityOf(SystemLogType type) {
    switch (type) {
    case SystemLogType::debug:
        return LOG_DEBUG;
    case SystemLogType::info:
        return LOG_INFO;
    case SystemLogType::defaultType:
        return LOG_NOTICE;
    case SystemLogType::error:
        return LOG_ERR;
    case SystemLogType::fault:
        return LOG_CRIT;
    }
    return LOG_NOTICE;
}

} // namespace

SystemLog::SystemLog(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool SystemLog::isEnabled(SystemLogType type) const {
    {
        std::lock_guard lock(sinkMutex());
        if (sinkSlot())
            return true;
    }
    // setlogmask(0) reads the mask without changing it.
    return (setlogmask(0) & LOG_MASK(priorityOf(type))) != 0;
}

void SystemLog::write(SystemLogType type, std::string_view message) const {
    {
        std::lock_guard lock(sinkMutex());
        if (auto &sink = sinkSlot()) {
            sink(SystemLogRecord{type, subsystem_, category_, std::string(message)});
            return;
        }
    }
    std::string text;
    text.reserve(subsystem_.size() + category_.size() + message.size() + 4);
    text.append("[").append(subsystem_).append(":").append(category_).append("] ").append(message);
    syslog(LOG_USER | priorityOf(type), "%s", text.c_str());
}

void SystemLog::setSinkForTesting(Sink sink) {
    std::lock_guard lock(sinkMutex());
    sinkSlot() = std::move(sink);
}

} // namespace platform::sys
