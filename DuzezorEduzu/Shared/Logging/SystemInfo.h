#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/sys/HostInfo.h"

namespace DuzezorEduzu::SystemInfo {

// Both flags describe Apple machines and have no Linux meaning: they are false on every Linux build.
inline constexpr bool isAppleSilicon = false;
inline constexpr bool isIntelMac = false;

// One line describing the host, e.g.
// "Debian GNU/Linux 12, arch=x86_64, chip=Intel(R) Xeon(R) ..., cores=8/8, mem=31.25 GB, rosetta=false".
// Linux has no processor translation layer, so "rosetta" is always "false".
std::string summary();
std::string summary(const platform::sys::HostFacts &facts);

// Memory in the 1024-based style: "512 bytes", "3 KB", "1.5 MB", "31.25 GB".
std::string formatMemory(uint64_t bytes);

std::optional<uint64_t> currentResidentMemoryBytes();
std::optional<uint64_t> peakResidentMemoryBytes();

// Logs "Host environment: " + summary() at info level, once per process whatever the logger.
void logOnce(const AppLogger &logger);

} // namespace DuzezorEduzu::SystemInfo
