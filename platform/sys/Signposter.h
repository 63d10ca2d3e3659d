#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace platform::sys {

// Named intervals for a profiler's timeline (the system log's signposts). syslog has no such
// records and a timeline tool reads none here, so intervals mark the code and cost nothing.
class Signposter {
public:
    Signposter(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    // Open while the value lives.
    class Interval {
    public:
        explicit Interval(std::string_view name) : name_(name) {}
        std::string_view name() const { return name_; }

    private:
        std::string_view name_;
    };

    Interval beginInterval(std::string_view name) const { return Interval(name); }

    const std::string &subsystem() const { return subsystem_; }
    const std::string &category() const { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

} // namespace platform::sys
