#include "DuzezorEduzu/Shared/Logging/OperatingSystemVersion.h"

#include <mutex>

namespace DuzezorEduzu::OperatingSystemVersion {

namespace {

std::mutex &versionLock() {
    static std::mutex lock;
    return lock;
}

std::optional<Version> &emulatedVersion() {
    static std::optional<Version> version;
    return version;
}

} // namespace

Version current() {
    std::lock_guard lock(versionLock());
    return emulatedVersion().value_or(Version{});
}

void setCurrent(std::optional<Version> version) {
    std::lock_guard lock(versionLock());
    emulatedVersion() = version;
}

} // namespace DuzezorEduzu::OperatingSystemVersion
