#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"

#include <cstdio>
#include <mutex>

namespace DuzezorEduzu::SystemInfo {

namespace {

// Serialises first calls so concurrent loaders produce exactly one host line.
struct SystemInfoReporter {
    std::mutex mutex;
    bool didLog = false;

    void logIfNeeded(const AppLogger &logger) {
        {
            std::lock_guard lock(mutex);
            if (didLog)
                return;
            didLog = true;
        }
        logger.info("Host environment: " + summary());
    }
};

SystemInfoReporter &reporter() {
    static SystemInfoReporter shared;
    return shared;
}

} // namespace

std::string summary() {
    return summary(platform::sys::readHostFacts());
}

std::string summary(const platform::sys::HostFacts &facts) {
    std::string line = facts.osName;
    line += ", arch=" + facts.architecture;
    line += ", chip=" + facts.processorName.value_or("UnknownChip");
    line += ", cores=" + std::to_string(facts.activeProcessors) + "/" + std::to_string(facts.processors);
    line += ", mem=" + formatMemory(facts.physicalMemoryBytes);
    line += ", rosetta=false";
    return line;
}

std::string formatMemory(uint64_t bytes) {
    static const char *const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1024)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 5) {
        value /= 1024.0;
        ++unit;
    }
    // No decimals for KB, one for MB, two from GB on; trailing zeros dropped.
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string number = text;
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0')
            number.pop_back();
        if (number.back() == '.')
            number.pop_back();
    }
    return number + " " + units[unit];
}

std::optional<uint64_t> currentResidentMemoryBytes() {
    return platform::sys::currentResidentMemoryBytes();
}

std::optional<uint64_t> peakResidentMemoryBytes() {
    return platform::sys::peakResidentMemoryBytes();
}

void logOnce(const AppLogger &logger) {
    reporter().logIfNeeded(logger);
}

} // namespace DuzezorEduzu::SystemInfo
