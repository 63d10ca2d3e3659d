#include "tests/support/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace test_support {

ChildProcess::ChildProcess(const std::vector<std::string> &args, const Options &options) {
    std::map<std::string, std::string> merged;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto &[name, value] : options.env)
        merged[name] = value;
    std::vector<std::string> envStrings;
    for (const auto &[name, value] : merged)
        envStrings.push_back(name + "=" + value);
    std::vector<char *> env, argv;
    for (auto &entry : envStrings)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> argStrings = args;
    for (auto &arg : argStrings)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2] = {-1, -1}, extra[2] = {-1, -1};
    if ((options.captureOutput && ::pipe2(out, O_CLOEXEC) != 0) ||
        (options.passPipe && ::pipe2(extra, O_CLOEXEC) != 0)) {
        failure_ = std::string("cannot make a pipe: ") + std::strerror(errno);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.captureOutput) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    } else {
        const std::string log = options.log.empty() ? std::string("/dev/null") : options.log.string();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    if (!options.log.empty() && options.captureOutput)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.log.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    else
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    if (options.passPipe)
        posix_spawn_file_actions_adddup2(&actions, extra[1], 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int status = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int fd : {out[1], extra[1]})
        if (fd >= 0)
            ::close(fd);
    outFd_ = out[0];
    pipeFd_ = extra[0];
    if (status != 0) {
        failure_ = "cannot run " + args.front() + ": " + std::strerror(status);
        return;
    }
    pid_ = pid;
}

ChildProcess::~ChildProcess() {
    stop(SIGTERM);
    for (int fd : {outFd_, pipeFd_})
        if (fd >= 0)
            ::close(fd);
}

bool ChildProcess::running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop(int signal) {
    if (pid_ <= 0)
        return;
    ::kill(-pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(-pid_, SIGKILL); // helpers the program started in its group
    pid_ = -1;
}

std::optional<std::string> ChildProcess::takeLine(std::string &buffer) {
    const auto end = buffer.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    return line;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto line = takeLine(outBuffer_))
            return line;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (outFd_ < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd readable{outFd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[4096];
        const ssize_t n = ::read(outFd_, chunk, sizeof chunk);
        if (n <= 0)
            return std::nullopt;
        outBuffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::string ChildProcess::readPipe(std::chrono::milliseconds limit, bool untilNewline) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pipeFd_ >= 0) {
        if (untilNewline && text.find('\n') != std::string::npos)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{pipeFd_, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char chunk[256];
        const ssize_t n = ::read(pipeFd_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

} // namespace test_support
