#pragma once
#include <mutex>
#include <string_view>

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"

namespace DuzezorEduzu {

// A console writer for callers that want their lines serialised: one line at a time,
// in the logger's console format, to standard error. The logger itself does not use it.
class LogConsole {
public:
    void write(AppLogger::Level level, std::string_view category, std::string_view message);

private:
    std::mutex mutex_;
};

} // namespace DuzezorEduzu
