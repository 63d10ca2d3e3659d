#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::sys {

// Facts about the machine, read from /proc, /etc/os-release, uname and sysconf.
struct HostFacts {
    std::string osName;       // "Debian GNU/Linux 12", or uname's "Linux 6.1.0" when os-release is missing
    std::string architecture; // uname machine, e.g. "x86_64"
    std::optional<std::string> processorName; // "model name" (or "Hardware"/"Processor") of /proc/cpuinfo
    long activeProcessors = 0;                // online processors
    long processors = 0;                      // configured processors
    uint64_t physicalMemoryBytes = 0;
};

HostFacts readHostFacts();

// Processors this process may run on: the affinity mask (taskset, a container's cpuset), which can be
// fewer than the machine has online. At least 1.
int usableProcessorCount();

// Parsers kept apart from the file reads so they can be checked on fixed texts.
std::optional<std::string> osNameFromOsRelease(std::string_view osRelease);
std::optional<std::string> processorNameFromCpuInfo(std::string_view cpuInfo);
// A "VmRSS:  1234 kB" style field of /proc/self/status, in bytes.
std::optional<uint64_t> statusFieldBytes(std::string_view status, std::string_view field);

// Resident memory of this process now and at its peak (VmRSS, VmHWM); none when /proc can't be read.
std::optional<uint64_t> currentResidentMemoryBytes();
std::optional<uint64_t> peakResidentMemoryBytes();
// The anonymous part of the resident memory (RssAnon): mapped files' pages are page cache, not counted.
std::optional<uint64_t> anonymousResidentMemoryBytes();

} // namespace platform::sys
