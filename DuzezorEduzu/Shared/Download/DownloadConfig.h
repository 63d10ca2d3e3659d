#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// Tuning of one repository download.
struct DownloadConfig {
    double timeout;             // seconds, per file request
    std::int64_t minStallBytes; // below 1 turns the stall watchdog off
    double stallWindow;         // seconds; 0 or less turns the stall watchdog off
    int maxConcurrentFiles;     // parallel transfers of a sub-folder download

    static const DownloadConfig &defaultConfig() {
        static const DownloadConfig value{1800, 1048576, 120, 4};
        return value;
    }
    bool operator==(const DownloadConfig &) const = default;
};

} // namespace DuzezorEduzu
