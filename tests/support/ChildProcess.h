#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test_support {

// A program a test starts, in a process group of its own, ended by its process id (the whole group)
// when the object goes. Its environment is the test's, with `env` added or replaced.
class ChildProcess {
public:
    struct Options {
        std::map<std::string, std::string> env;
        std::filesystem::path log;  // standard output and error, when not captured
        bool captureOutput = false; // standard output readable through readLine()
        bool passPipe = false;      // the write end of a pipe as fd 3, read through readPipe()
    };

    ChildProcess(const std::vector<std::string> &args, const Options &options);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return pid_ > 0; }
    const std::string &failure() const { return failure_; }
    pid_t pid() const { return pid_; }
    // True while the process has not exited.
    bool running();

    // The next line of standard output, or nothing once `limit` has passed or the output ended.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Everything written to the pipe of fd 3 until it is closed or `limit` passes.
    std::string readPipe(std::chrono::milliseconds limit, bool untilNewline);

    // Sends `signal` to the group and waits for the process (SIGKILL after five seconds).
    void stop(int signal);

private:
    static std::optional<std::string> takeLine(std::string &buffer);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int pipeFd_ = -1;
    std::string outBuffer_;
    std::string failure_;
};

} // namespace test_support
