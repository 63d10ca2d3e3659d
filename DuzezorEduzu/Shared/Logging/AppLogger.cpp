#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace DuzezorEduzu {

namespace {

constexpr const char *kInitialSubsystem = "com.duzezoreduzu";

struct ConfigurationBox {
    std::mutex mutex;
    AppLogger::Configuration configuration;
};

ConfigurationBox &configurationBox() {
    static ConfigurationBox box;
    return box;
}

AppLogger::Configuration currentConfiguration() {
    auto &box = configurationBox();
    std::lock_guard lock(box.mutex);
    return box.configuration;
}

// Loggers may be made from any thread, so the label is guarded too.
std::mutex &subsystemMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string &subsystemSlot() {
    static std::string subsystem = kInitialSubsystem;
    return subsystem;
}

} // namespace

AppLogger::AppLogger(std::string category) : AppLogger(defaultSubsystem(), std::move(category)) {}

AppLogger::AppLogger(std::string subsystem, std::string category)
    : osLogger_(subsystem, category), subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void AppLogger::log(Level level, std::string_view message) const {
    const Configuration configuration = currentConfiguration();
    if (level < configuration.minimumLevel)
        return;

    const auto type = systemLogType(level);
    if (osLogger_.isEnabled(type))
        osLogger_.write(type, message);

    if (configuration.mirrorsToConsole && rawValue(level) > rawValue(Level::notice)) {
        const std::string line = consoleLine(std::chrono::system_clock::now(), level, category_, message);
        if (const int failure = writeToStandardError(line)) {
            // Standard output belongs to the service's protocol, so the complaint goes to the system log.
            osLogger_.write(platform::sys::SystemLogType::error,
                            std::string("Failed to write to stderr: ") + std::strerror(failure));
        }
    }
}

AppLogger::Level AppLogger::minimumLevel() {
    return currentConfiguration().minimumLevel;
}

void AppLogger::setMinimumLevel(Level level) {
    auto &box = configurationBox();
    std::lock_guard lock(box.mutex);
    box.configuration.minimumLevel = level;
}

bool AppLogger::mirrorsToConsole() {
    return currentConfiguration().mirrorsToConsole;
}

void AppLogger::setMirrorsToConsole(bool mirrors) {
    auto &box = configurationBox();
    std::lock_guard lock(box.mutex);
    box.configuration.mirrorsToConsole = mirrors;
}

std::string AppLogger::defaultSubsystem() {
    std::lock_guard lock(subsystemMutex());
    return subsystemSlot();
}

void AppLogger::setDefaultSubsystem(std::string subsystem) {
    std::lock_guard lock(subsystemMutex());
    subsystemSlot() = std::move(subsystem);
}

std::optional<AppLogger::Level> AppLogger::levelFromRawValue(int rawValue) {
    if (rawValue < 0 || rawValue > 5)
        return std::nullopt;
    return static_cast<Level>(rawValue);
}

std::string_view AppLogger::consoleName(Level level) {
    switch (level) {
    case Level::debug:
        return "DEBUG";
    case Level::info:
        return "INFO";
    case Level::notice:
        return "NOTICE";
    case Level::warning:
        return "WARN";
    case Level::error:
        return "ERROR";
    case Level::fault:
        return "FAULT";
    }
    return "NOTICE";
}

platform::sys::SystemLogType AppLogger::systemLogType(Level level) {
    using platform::sys::SystemLogType;
    switch (level) {
    case Level::debug:
        return SystemLogType::debug;
    case Level::info:
        return SystemLogType::info;
    case Level::notice:
        return SystemLogType::defaultType;
    case Level::warning:
    case Level::error:
        return SystemLogType::error;
    case Level::fault:
        return SystemLogType::fault;
    }
    return SystemLogType::defaultType;
}

std::string AppLogger::consoleLine(std::chrono::system_clock::time_point time, Level level,
                                   std::string_view category, std::string_view message) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    auto secondsPart = duration_cast<seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - secondsPart).count();
    if (millis < 0) { // times before 1970 round toward the earlier second
        millis += 1000;
        secondsPart -= seconds(1);
    }
    const std::time_t whole = static_cast<std::time_t>(secondsPart.count());
    std::tm local{};
    localtime_r(&whole, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));

    std::string line;
    line.reserve(48 + category.size() + message.size());
    line.append("[").append(stamp).append("] [").append(consoleName(level)).append("] [DuzezorEduzu.");
    line.append(category).append("] ").append(message).append("\n");
    return line;
}

int writeToStandardError(std::string_view bytes) {
    // A reader that went away must cost the line, not the process: SIGPIPE stays blocked on this
    // thread for the write, and one it raised is taken back before the old mask returns.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    const bool alreadyPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;

    int failure = 0;
    const char *data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
    if (failure == EPIPE && !alreadyPending) {
        const timespec noWait{};
        while (sigtimedwait(&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return failure;
}

} // namespace DuzezorEduzu
