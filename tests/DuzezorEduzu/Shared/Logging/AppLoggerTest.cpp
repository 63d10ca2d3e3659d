#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Logging/LogConsole.h"

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using DuzezorEduzu::AppLogger;
using platform::sys::SystemLog;
using platform::sys::SystemLogRecord;
using platform::sys::SystemLogType;
using Level = AppLogger::Level;

namespace {

// Captures system-log records and restores the process-wide logger switches afterwards.
class AppLoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemLog::setSinkForTesting([this](const SystemLogRecord &r) { records.push_back(r); });
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
    }
    void TearDown() override {
        SystemLog::setSinkForTesting({});
        AppLogger::setMinimumLevel(Level::debug);
        AppLogger::setMirrorsToConsole(true);
    }
    std::string logCapturingStderr(Level level, const std::string &message) {
        testing::internal::CaptureStderr();
        AppLogger("AudioSourceFactory").log(level, message);
        return testing::internal::GetCapturedStderr();
    }
    std::vector<SystemLogRecord> records;
};

// Splits "[HH:mm:ss.SSS] [LEVEL] [DuzezorEduzu.AudioSourceFactory] message\n" into level and message.
std::optional<std::pair<std::string, std::string>> parseLine(const std::string &line) {
    const std::string stamp = "[00:00:00.000] [";
    if (line.size() < stamp.size() || line.back() != '\n')
        return std::nullopt;
    for (size_t i = 0; i < stamp.size(); ++i) {
        const bool digit = stamp[i] == '0';
        if (digit ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != stamp[i])
            return std::nullopt;
    }
    const size_t levelEnd = line.find(']', stamp.size());
    const std::string category = "] [DuzezorEduzu.AudioSourceFactory] ";
    if (levelEnd == std::string::npos || line.compare(levelEnd, category.size(), category) != 0)
        return std::nullopt;
    const size_t messageStart = levelEnd + category.size();
    return std::pair{line.substr(stamp.size(), levelEnd - stamp.size()),
                     line.substr(messageStart, line.size() - 1 - messageStart)};
}

TEST_F(AppLoggerTest, DefaultsSendEveryLevelToSystemLogAndOnlyWarningsAndWorseToStderr) {
    struct Case {
        Level level;
        SystemLogType type;
        const char *consoleName; // nullptr: not on stderr
    };
    const Case cases[] = {
        {Level::debug, SystemLogType::debug, nullptr},        {Level::info, SystemLogType::info, nullptr},
        {Level::notice, SystemLogType::defaultType, nullptr}, {Level::warning, SystemLogType::error, "WARN"},
        {Level::error, SystemLogType::error, "ERROR"},        {Level::fault, SystemLogType::fault, "FAULT"},
    };
    for (const auto &c : cases) {
        records.clear();
        const std::string err = logCapturingStderr(c.level, "hello\nworld");
        ASSERT_EQ(records.size(), 1u) << AppLogger::consoleName(c.level);
        EXPECT_EQ(records[0].type, c.type);
        EXPECT_EQ(records[0].category, "AudioSourceFactory");
        EXPECT_EQ(records[0].subsystem, AppLogger::defaultSubsystem());
        EXPECT_EQ(records[0].message, "hello\nworld");
        if (!c.consoleName) {
            EXPECT_EQ(err, "") << AppLogger::consoleName(c.level);
            continue;
        }
        const auto parsed = parseLine(err);
        ASSERT_TRUE(parsed) << err;
        EXPECT_EQ(parsed->first, c.consoleName);
        EXPECT_EQ(parsed->second, "hello\nworld");
    }
}

TEST_F(AppLoggerTest, MinimumLevelAndConsoleSwitchApplyToEveryLogger) {
    AppLogger::setMinimumLevel(Level::error);
    EXPECT_EQ(logCapturingStderr(Level::warning, "dropped"), "");
    EXPECT_TRUE(records.empty());
    EXPECT_NE(logCapturingStderr(Level::error, "kept"), "");
    EXPECT_EQ(records.size(), 1u);

    AppLogger::setMinimumLevel(Level::debug);
    AppLogger::setMirrorsToConsole(false);
    records.clear();
    EXPECT_EQ(logCapturingStderr(Level::fault, "quiet"), "");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "quiet");
}

TEST_F(AppLoggerTest, EmptyMessageEndsTheLineAfterTheCategory) {
    const std::string err = logCapturingStderr(Level::warning, "");
    ASSERT_GE(err.size(), 3u);
    EXPECT_EQ(err.substr(err.size() - 3), "] \n");
}

TEST_F(AppLoggerTest, ExplicitSubsystemAndDefaultSubsystemChangesOnlyAffectNewLoggers) {
    const std::string saved = AppLogger::defaultSubsystem();
    AppLogger before("Early");
    AppLogger::setDefaultSubsystem("org.example.test");
    AppLogger after("Late");
    AppLogger explicitOne("net.example.other", "Mine");
    AppLogger::setDefaultSubsystem(saved);
    EXPECT_EQ(before.subsystem(), saved);
    EXPECT_EQ(after.subsystem(), "org.example.test");
    EXPECT_EQ(explicitOne.subsystem(), "net.example.other");
    EXPECT_EQ(explicitOne.category(), "Mine");
}

TEST(AppLoggerLevel, RawValuesOrderAndNames) {
    for (int raw = 0; raw <= 5; ++raw)
        EXPECT_EQ(AppLogger::rawValue(*AppLogger::levelFromRawValue(raw)), raw);
    EXPECT_FALSE(AppLogger::levelFromRawValue(6));
    EXPECT_FALSE(AppLogger::levelFromRawValue(-1));
    EXPECT_TRUE(Level::debug < Level::info);
    EXPECT_TRUE(Level::error < Level::fault);
    EXPECT_FALSE(Level::fault < Level::warning);
}

TEST(AppLoggerLine, ExactFormatInLocalTime) {
    const char *savedTz = std::getenv("TZ");
    const std::string saved = savedTz ? savedTz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    using namespace std::chrono;
    const auto time = system_clock::time_point(seconds(1700000000 - 1700000000 % 86400) + hours(14) +
                                               minutes(3) + seconds(7) + milliseconds(512));
    EXPECT_EQ(AppLogger::consoleLine(time, Level::warning, "AudioSourceFactory", "disk full"),
              "[14:03:07.512] [WARN] [DuzezorEduzu.AudioSourceFactory] disk full\n");
    setenv("TZ", "Etc/GMT-2", 1); // two hours east of UTC
    tzset();
    EXPECT_EQ(AppLogger::consoleLine(time + milliseconds(1), Level::fault, "X", ""),
              "[16:03:07.513] [FAULT] [DuzezorEduzu.X] \n");
    if (savedTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(AppLoggerTest, FailedStderrWriteIsReportedToSystemLogNotStdout) {
    const int savedErr = dup(STDERR_FILENO);
    ASSERT_GE(savedErr, 0);
    // A read-only descriptor in place of stderr makes every write fail.
    const int readOnly = open("/dev/null", O_RDONLY);
    ASSERT_GE(readOnly, 0);
    dup2(readOnly, STDERR_FILENO);
    close(readOnly);
    testing::internal::CaptureStdout();
    AppLogger("AudioConverter").warning("lost");
    DuzezorEduzu::LogConsole console;
    console.write(Level::error, "AudioConverter", "lost too");
    const std::string out = testing::internal::GetCapturedStdout();
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    EXPECT_EQ(out, "");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message, "lost");
    EXPECT_EQ(records[1].message.rfind("Failed to write to stderr: ", 0), 0u) << records[1].message;
    EXPECT_EQ(records[2].message.rfind("Fatal: Failed to write to standard error. Underlying error: ", 0),
              0u);
}

// The front end may stop reading the log while the service runs: with SIGPIPE at its default, as
// in the service, a warning must not end the process. Each writer runs in a child of its own.
TEST(AppLoggerBrokenPipe, AClosedStderrCostsTheLineNotTheProcess) {
    const std::function<void()> writers[] = {
        [] { AppLogger("AudioConverter").warning("nobody reads this"); },
        [] { DuzezorEduzu::LogConsole().write(Level::error, "AudioConverter", "nor this"); },
    };
    for (const auto &writeOne : writers) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        close(ends[0]); // the reader is gone
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGPIPE, SIG_DFL);
            dup2(ends[1], STDERR_FILENO);
            SystemLog::setSinkForTesting([](const SystemLogRecord &) {});
            writeOne();
            writeOne(); // a second line after the failed one
            _exit(7);
        }
        close(ends[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7)
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "exited");
    }
}

TEST(LogConsoleTest, WritesTheLoggerLineShape) {
    DuzezorEduzu::LogConsole console;
    testing::internal::CaptureStderr();
    console.write(Level::notice, "AudioSourceFactory", "serialised");
    const std::string err = testing::internal::GetCapturedStderr();
    const auto parsed = parseLine(err);
    ASSERT_TRUE(parsed) << err;
    EXPECT_EQ(parsed->first, "NOTICE");
    EXPECT_EQ(parsed->second, "serialised");
}

} // namespace
