#include "platform/sys/UserFolders.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace platform::sys {

namespace {

// XDG says relative values are invalid and must be ignored.
std::filesystem::path fromEnvironment(const char *name, const std::filesystem::path &fallback) {
    const char *value = std::getenv(name);
    if (value && value[0] == '/')
        return value;
    return fallback;
}

} // namespace

std::filesystem::path homeDirectory() {
    if (const char *home = std::getenv("HOME"); home && home[0] != '\0')
        return home;
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

std::filesystem::path applicationSupportDirectory() {
    return fromEnvironment("XDG_DATA_HOME", homeDirectory() / ".local" / "share");
}

std::filesystem::path cachesDirectory() { return fromEnvironment("XDG_CACHE_HOME", homeDirectory() / ".cache"); }

} // namespace platform::sys
