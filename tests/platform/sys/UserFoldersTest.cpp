#include <optional>
#include <string>
#include "platform/sys/UserFolders.h"
#include "tests/support/ScopedEnv.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using EnvGuard = test_support::ScopedEnv;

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
