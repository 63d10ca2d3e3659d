#include "harkener-speech/SystemAudio/ProcessTapCapture.h"

#include "tests/support/AudioFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using harkener::descends;

// A chain 1000 → 1001 → … → 1030, each the parent of the next; 1000's parent is pid 1.
std::optional<int32_t> tapChainParent(int32_t pid) {
    if (pid == 1)
        ADD_FAILURE() << "the walk went past pid 1";
    if (pid > 1000 && pid <= 1030)
        return pid - 1;
    if (pid == 1000)
        return 1;
    return std::nullopt;
}

TEST(ProcessTapCaptureTest, DescendsWalksAtMostSixteenSteps) {
    const struct {
        int32_t pid;
        std::set<int32_t> from;
        bool expected;
    } table[] = {
        {1000, {1000}, true},                        // itself
        {1001, {1000}, true},                        // a child
        {1015, {1000}, true},                        // 15 generations below: found at the 16th check
        {1016, {1000}, false},                       // 16 below needs a 17th check
        {1017, {1000}, false},   {1010, {5}, false}, // the chain reaches pid 1 without meeting 5
        {1010, {1005, 7}, true},                     // any member of the set
        {4242, {1000}, false},                       // an unknown parent ends the walk
        {1, {1000}, false},                          // pid 1 is nobody's descendant
    };
    for (const auto &row : table)
        EXPECT_EQ(descends(row.pid, row.from, tapChainParent), row.expected) << row.pid;
}

TEST(ProcessTapCaptureTest, ReadsParentsFromTheProcessTable) {
    // A child whose command name holds spaces and parentheses.
    testsupport::AudioFixtureFolder folder;
    const auto odd = folder / "a) b (c";
    std::filesystem::create_symlink("/bin/sleep", odd);
    const char *args[] = {odd.c_str(), "60", nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, odd.c_str(), nullptr, nullptr, const_cast<char *const *>(args), environ),
              0);
    const auto parent = harkener::procParent(child);
    EXPECT_EQ(parent, getpid());
    EXPECT_TRUE(descends(child, {getpid()}));
    EXPECT_FALSE(descends(getpid(), {child}));
    EXPECT_FALSE(harkener::procParent(-5).has_value());
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
}

} // namespace
