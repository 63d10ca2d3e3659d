#include "DuzezorEduzu/Shared/Logging/LogConsole.h"

#include <cstring>

namespace DuzezorEduzu {

void LogConsole::write(AppLogger::Level level, std::string_view category, std::string_view message) {
    std::lock_guard lock(mutex_);
    const std::string line =
        AppLogger::consoleLine(std::chrono::system_clock::now(), level, category, message);
    if (const int failure = writeToStandardError(line)) {
        // Standard output is the service's protocol channel: report the failure to the system log.
        platform::sys::SystemLog("DuzezorEduzu", "LogConsole")
            .write(platform::sys::SystemLogType::fault,
                   std::string("Fatal: Failed to write to standard error. Underlying error: ") +
                       std::strerror(failure));
    }
}

} // namespace DuzezorEduzu
