#include "ServiceProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

ServiceProcess::ServiceProcess(const std::map<std::string, std::string> &env,
                               const std::optional<std::filesystem::path> &stderrFile,
                               const ServiceInput &input) {
    // A service that dies on a closed pipe must fail the test, not the test binary.
    std::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (input.nonBlocking && ::fcntl(inPipe[0], F_SETFL, O_NONBLOCK) != 0)
        throw std::runtime_error("fcntl failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input.file)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.file->c_str(), O_RDONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    if (stderrFile)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile->c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::map<std::string, std::string> merged;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto eq = entry.find('=');
        if (eq != std::string::npos)
            merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto &[k, v] : env)
        merged[k] = v;
    std::vector<std::string> entries;
    for (const auto &[k, v] : merged)
        entries.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &entry : entries)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string binary = HARKENER_SPEECH_BINARY;
    char *argv[] = {binary.data(), nullptr};
    const int rc = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (input.file)
        closeInput();
    if (rc != 0)
        throw std::runtime_error("cannot start " + binary);
}

ServiceProcess::~ServiceProcess() {
    closeInput();
    if (out_ >= 0)
        ::close(out_);
    if (!status_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void ServiceProcess::write(const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ADD_FAILURE() << "writing to the service failed: " << std::strerror(errno);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void ServiceProcess::closeInput() {
    if (in_ >= 0) {
        ::close(in_);
        in_ = -1;
    }
}

std::optional<std::string> ServiceProcess::readLine(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        if (ended_) {
            EXPECT_TRUE(buffer_.empty()) << "output ends inside a line: " << buffer_.substr(0, 100);
            return std::nullopt;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "the service wrote nothing in time";
            return std::nullopt;
        }
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[65536];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended_ = true;
        else
            buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

std::optional<nlohmann::json> ServiceProcess::readEvent(std::chrono::seconds limit) {
    const auto line = readLine(limit);
    if (!line)
        return std::nullopt;
    nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
    EXPECT_TRUE(event.is_object()) << "not a JSON object: " << line->substr(0, 200);
    return event;
}

int ServiceProcess::wait() {
    if (!status_) {
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
    }
    return *status_;
}
