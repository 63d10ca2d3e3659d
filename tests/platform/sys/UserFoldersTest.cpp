#include <optional>
#include <string>
#include "platform/sys/UserFolders.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

struct EnvGuard {
    std::string name;
    std::optional<std::string> saved;
    explicit EnvGuard(std::string n) : name(std::move(n)) {
        if (const char *v = std::getenv(name.c_str()))
            saved = v;
    }
    ~EnvGuard() {
        if (saved)
            setenv(name.c_str(), saved->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(UserFolders, FollowXdgVariablesAndIgnoreRelativeOnes) {
    EnvGuard home("HOME"), data("XDG_DATA_HOME"), cache("XDG_CACHE_HOME");
    setenv("HOME", "/home/tester", 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(platform::sys::applicationSupportDirectory(), "/home/tester/.local/share");
    EXPECT_EQ(platform::sys::cachesDirectory(), "/home/tester/.cache");

    setenv("XDG_DATA_HOME", "/data", 1);
    setenv("XDG_CACHE_HOME", "relative/cache", 1);
    EXPECT_EQ(platform::sys::applicationSupportDirectory(), "/data");
    EXPECT_EQ(platform::sys::cachesDirectory(), "/home/tester/.cache");
}

} // namespace
