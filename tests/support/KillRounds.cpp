#include "tests/support/KillRounds.h"

#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace test_support {

namespace {

constexpr const char *killFreshVariable = "HARKENER_KILL_ROUNDS_FRESH";

int killThreadCount() {
    std::error_code ec;
    int count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        ++count;
    return count;
}

std::string killStatusText(int status) {
    if (WIFEXITED(status))
        return "exited with " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "died of signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Blocking read of one byte; false at end of file.
bool killReadByte(int fd) {
    char byte;
    for (;;) {
        const ssize_t n = ::read(fd, &byte, 1);
        if (n == 1)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
}

[[noreturn]] void killChildBody(int fd, const std::function<void(int)> &write, int limit) {
    try {
        for (int step = 0; step < limit; ++step) {
            write(step);
            const char byte = 1;
            while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
            }
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "kill round child: write failed: %s\n", error.what());
        ::_exit(3);
    } catch (...) {
        ::_exit(3);
    }
    ::_exit(0);
}

} // namespace

std::filesystem::path killRoundsParentFolder() {
    const std::filesystem::path memory = "/dev/shm";
    std::error_code ec;
    if (std::filesystem::is_directory(memory, ec) && ::access(memory.c_str(), W_OK | X_OK) == 0)
        return memory;
    return std::filesystem::temp_directory_path();
}

std::string KillRound::describe() const {
    return "seed " + std::to_string(seed) + " round " + std::to_string(round) + " (" +
           std::to_string(completed) + " writes completed before the kill)";
}

bool rerunKillTestInFreshProcess() {
    if (killThreadCount() <= 1)
        return false;
    if (std::getenv(killFreshVariable)) {
        ADD_FAILURE() << "a fresh test process already runs " << killThreadCount()
                      << " threads; it cannot fork safely";
        return true;
    }
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<char> self(4096);
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        ADD_FAILURE() << "cannot find this program to run the test again";
        return true;
    }
    self[static_cast<std::size_t>(length)] = '\0';
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::setenv(killFreshVariable, "1", 1);
        char *const args[] = {self.data(), const_cast<char *>(filter.c_str()), nullptr};
        ::execv(self.data(), args);
        ::_exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return true;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the test run alone in a fresh process failed (" << killStatusText(status)
        << "); its output above names the seed and round";
    return true;
}

void runKillRounds(const KillRoundsOptions &options, const std::function<void(int round)> &prepare,
                   const std::function<void(int step)> &write,
                   const std::function<void(const KillRound &)> &check) {
    ASSERT_LE(killThreadCount(), 1) << "kill rounds fork: call rerunKillTestInFreshProcess first";
    for (int round = 0; round < options.rounds; ++round) {
        KillRound info;
        info.seed = options.seed;
        info.round = round;
        SCOPED_TRACE("seed " + std::to_string(options.seed) + " round " + std::to_string(round));
        DuzezorEduzu::SplitMix64 random(options.seed ^ (0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(round + 1)));
        const int target = static_cast<int>(random.next() % static_cast<uint64_t>(options.maxCompletedBeforeKill + 1));
        const uint64_t spin = options.maxSpin ? random.next() % options.maxSpin : 0;

        prepare(round);
        if (::testing::Test::HasFatalFailure())
            return;
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            killChildBody(fds[1], write, options.writeLimit);
        }
        ::close(fds[1]);
        ASSERT_GT(pid, 0) << "fork failed";
        bool alive = true;
        while (info.completed < target && (alive = killReadByte(fds[0])))
            ++info.completed;
        volatile uint64_t spun = 0;
        for (uint64_t k = 0; k < spin; ++k)
            spun = k;
        (void)spun;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        while (killReadByte(fds[0]))
            ++info.completed;
        ::close(fds[0]);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!killed && !finished) {
            ADD_FAILURE() << "the writing child " << killStatusText(status) << " at " << info.describe();
            return;
        }
        (void)alive;
        check(info);
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "stopped at " << info.describe();
            return;
        }
    }
}

} // namespace test_support
