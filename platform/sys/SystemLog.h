#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace platform::sys {

// The kinds of message the system log tells apart, from least to most severe.
enum class SystemLogType { debug, info, defaultType, error, fault };

// One record as handed to the system log (or to a test sink).
struct SystemLogRecord {
    SystemLogType type;
    std::string subsystem;
    std::string category;
    std::string message;
};

// A handle to the system log (syslog) for one subsystem label and category.
// syslog has no subsystems: both labels are written in front of the message.
class SystemLog {
public:
    SystemLog(std::string subsystem, std::string category);

    bool isEnabled(SystemLogType type) const;
    void write(SystemLogType type, std::string_view message) const;

    const std::string &subsystem() const { return subsystem_; }
    const std::string &category() const { return category_; }

    // While a sink is set, records go to it instead of syslog (an empty function restores syslog).
    using Sink = std::function<void(const SystemLogRecord &)>;
    static void setSinkForTesting(Sink sink);

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace platform::sys
