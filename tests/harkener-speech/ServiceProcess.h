#pragma once
// Runs the real harkener-speech binary with its standard streams on pipes.
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <sys/types.h>

// What the service reads as its standard input.
struct ServiceInput {
    // The test's pipe, set to non-blocking: a read with nothing written yet fails with EAGAIN.
    bool nonBlocking = false;
    // Instead of the pipe, this file or folder opened for reading (nothing can be written then).
    std::optional<std::filesystem::path> file;
};

class ServiceProcess {
public:
    // `env` is added to (or replaces entries of) the test's own environment. With `stderrFile` the
    // service's standard error goes to that file instead of the test's.
    explicit ServiceProcess(const std::map<std::string, std::string> &env = {},
                            const std::optional<std::filesystem::path> &stderrFile = std::nullopt,
                            const ServiceInput &input = {});
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    void write(const std::string &bytes);
    void writeLine(const std::string &line) { write(line + "\n"); }
    void closeInput();

    // The next output line, or none at end of output. A line that is overdue fails the test
    // (the limit only catches a hung service; nothing waits for it to pass).
    std::optional<std::string> readLine(std::chrono::seconds limit = std::chrono::seconds(60));
    std::optional<nlohmann::json> readEvent(std::chrono::seconds limit = std::chrono::seconds(60));
    // Waits for the process to end; returns its exit status, or -signal when a signal ended it.
    int wait();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    bool ended_ = false;
    std::optional<int> status_;
};
