#include "platform/sys/HostInfo.h"

#include "platform/sys/ThreadPlacement.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform::sys {

namespace {

std::string readWholeFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Calls `visit(key, value)` for every "key<separator>value" line.
template <typename Visit> void forEachLine(std::string_view text, char separator, Visit visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const auto at = line.find(separator);
        if (at != std::string_view::npos && visit(trim(line.substr(0, at)), trim(line.substr(at + 1))))
            return;
    }
}

std::string unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

} // namespace

std::optional<std::string> osNameFromOsRelease(std::string_view osRelease) {
    std::string name, version, pretty;
    forEachLine(osRelease, '=', [&](std::string_view key, std::string_view value) {
        if (key == "NAME")
            name = unquote(value);
        else if (key == "VERSION_ID")
            version = unquote(value);
        else if (key == "PRETTY_NAME")
            pretty = unquote(value);
        return false;
    });
    if (!name.empty())
        return version.empty() ? name : name + " " + version;
    if (!pretty.empty())
        return pretty;
    return std::nullopt;
}

std::optional<std::string> processorNameFromCpuInfo(std::string_view cpuInfo) {
    // x86 names the processor "model name"; some ARM kernels use "Hardware" or "Processor".
    for (const std::string_view wanted : {"model name", "Hardware", "Processor"}) {
        std::optional<std::string> found;
        forEachLine(cpuInfo, ':', [&](std::string_view key, std::string_view value) {
            if (key == wanted && !value.empty()) {
                found = std::string(value);
                return true;
            }
            return false;
        });
        if (found)
            return found;
    }
    return std::nullopt;
}

std::optional<uint64_t> statusFieldBytes(std::string_view status, std::string_view field) {
    std::optional<uint64_t> bytes;
    forEachLine(status, ':', [&](std::string_view key, std::string_view value) {
        if (key != field)
            return false;
        uint64_t kilobytes = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kilobytes);
        if (ec == std::errc() && trim(std::string_view(end, value.data() + value.size() - end)) == "kB")
            bytes = kilobytes * 1024;
        return true;
    });
    return bytes;
}

HostFacts readHostFacts() {
    HostFacts facts;
    utsname names{};
    const bool haveUname = uname(&names) == 0;
    if (auto os = osNameFromOsRelease(readWholeFile("/etc/os-release")))
        facts.osName = *os;
    else if (haveUname)
        facts.osName = std::string(names.sysname) + " " + names.release;
    else
        facts.osName = "Linux";
    facts.architecture = haveUname ? names.machine : "unknown";
    facts.processorName = processorNameFromCpuInfo(readWholeFile("/proc/cpuinfo"));
    facts.activeProcessors = sysconf(_SC_NPROCESSORS_ONLN);
    facts.processors = sysconf(_SC_NPROCESSORS_CONF);
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        facts.physicalMemoryBytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
    return facts;
}

int usableProcessorCount() {
    if (const std::size_t allowed = allowedProcessors().size(); allowed > 0)
        return static_cast<int>(allowed);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

std::optional<uint64_t> currentResidentMemoryBytes() {
    return statusFieldBytes(readWholeFile("/proc/self/status"), "VmRSS");
}

std::optional<uint64_t> peakResidentMemoryBytes() {
    return statusFieldBytes(readWholeFile("/proc/self/status"), "VmHWM");
}

std::optional<uint64_t> anonymousResidentMemoryBytes() {
    return statusFieldBytes(readWholeFile("/proc/self/status"), "RssAnon");
}

} // namespace platform::sys
