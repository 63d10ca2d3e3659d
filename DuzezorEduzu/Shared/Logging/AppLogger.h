#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/SystemLog.h"

namespace DuzezorEduzu {

// The library's logger: one value per component category. Every message that passes the
// process-wide minimum level goes to the system log; warnings and worse are also mirrored
// to standard error as one line "[HH:mm:ss.SSS] [LEVEL] [DuzezorEduzu.Category] message".
class AppLogger {
public:
    // Levels compare by raw value, as scoped enumerations do.
    enum class Level : int { debug = 0, info = 1, notice = 2, warning = 3, error = 4, fault = 5 };

    struct Configuration {
        Level minimumLevel = Level::debug;
        bool mirrorsToConsole = true;
    };

    explicit AppLogger(std::string category);
    AppLogger(std::string subsystem, std::string category);

    void debug(std::string_view message) const { log(Level::debug, message); }
    void info(std::string_view message) const { log(Level::info, message); }
    void notice(std::string_view message) const { log(Level::notice, message); }
    void warning(std::string_view message) const { log(Level::warning, message); }
    void error(std::string_view message) const { log(Level::error, message); }
    void fault(std::string_view message) const { log(Level::fault, message); }
    void log(Level level, std::string_view message) const;

    const std::string &subsystem() const { return subsystem_; }
    const std::string &category() const { return category_; }

    static Level minimumLevel();
    static void setMinimumLevel(Level level);
    static bool mirrorsToConsole();
    static void setMirrorsToConsole(bool mirrors);
    static std::string defaultSubsystem();
    static void setDefaultSubsystem(std::string subsystem);

    static std::optional<Level> levelFromRawValue(int rawValue);
    static int rawValue(Level level) { return static_cast<int>(level); }
    static std::string_view consoleName(Level level);
    static platform::sys::SystemLogType systemLogType(Level level);

    // The console line for a message logged at `time` (local wall-clock time), newline included.
    static std::string consoleLine(std::chrono::system_clock::time_point time, Level level,
                                   std::string_view category, std::string_view message);

private:
    platform::sys::SystemLog osLogger_;
    std::string subsystem_;
    std::string category_;
};

// Writes a whole byte string to standard error, retrying short writes. Returns 0 or the errno.
int writeToStandardError(std::string_view bytes);

} // namespace DuzezorEduzu
