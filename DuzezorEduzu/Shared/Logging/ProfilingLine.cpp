#include "DuzezorEduzu/Shared/Logging/ProfilingLine.h"

#include <cstring>
#include <mutex>

namespace DuzezorEduzu {

namespace {

std::mutex &profilingPrefixLock() {
    static std::mutex lock;
    return lock;
}

std::string &profilingPrefix() {
    static std::string prefix;
    return prefix;
}

} // namespace

void setProfilingLinePrefix(std::string prefix) {
    std::lock_guard lock(profilingPrefixLock());
    profilingPrefix() = std::move(prefix);
}

void writeProfilingLine(std::string_view line, const AppLogger &failures) {
    std::string text;
    {
        std::lock_guard lock(profilingPrefixLock());
        text = profilingPrefix();
    }
    text += "[Profiling] ";
    text += line;
    text += '\n';
    if (const int failure = writeToStandardError(text))
        failures.warning(std::string("Failed to write profiling log: ") + std::strerror(failure));
}

} // namespace DuzezorEduzu
