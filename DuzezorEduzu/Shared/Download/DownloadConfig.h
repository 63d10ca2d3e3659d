#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// Tuning of one repository download.
struct DownloadConfig {
    double timeout;             // seconds, per file request
    std::int64_t minStallBytes; // below 1 turns the stall watchdog off
    double stallWindow;         // seconds; 0 or less turns the stall watchdog off
    int maxConcurrentFiles;     // parallel transfers of a sub-folder download
    // Seconds a repository listing may go without an answer. A listing is a small request: a hub
    // that accepts the connection and stays silent is given up on long before a transfer would be.
    double listingTimeout = defaultListingTimeout;

    static constexpr double defaultListingTimeout = 30;

    static const DownloadConfig &defaultConfig() {
        static const DownloadConfig value{1800, 1048576, 120, 4};
        return value;
    }
    bool operator==(const DownloadConfig &) const = default;
};

} // namespace DuzezorEduzu
