#include "tests/support/PrivatePulse.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace testsupport {

namespace {

bool socketAnswers(const std::filesystem::path &socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string readText(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

PrivatePulse::PrivatePulse(int rate, int channels) : channels_(channels) {
    std::string pattern = (std::filesystem::temp_directory_path() / "pulse-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        failure_ = "cannot make a temporary folder";
        return;
    }
    folder_ = pattern;
    for (const char *sub : {"home", "run", "config"})
        std::filesystem::create_directories(folder_ / sub);
    socket_ = folder_ / "native";
    fifo_ = folder_ / "source.fifo";
    const auto config = folder_ / "daemon.pa";
    {
        std::ofstream out(config);
        // The socket comes last, so a daemon that answers has its source ready.
        out << "load-module module-null-sink sink_name=nullsink\n"
            << "load-module module-pipe-source source_name=pipesrc file=" << fifo_.string()
            << " format=float32le rate=" << rate << " channels=" << channels << "\n"
            << "set-default-sink nullsink\n"
            << "set-default-source pipesrc\n"
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_.string() << "\n";
    }
    {
        std::ofstream out(folder_ / "client.conf");
        out << "autospawn = no\n";
    }

    const std::string home = "HOME=" + (folder_ / "home").string();
    const std::string runtime = "XDG_RUNTIME_DIR=" + (folder_ / "run").string();
    const std::string configHome = "XDG_CONFIG_HOME=" + (folder_ / "config").string();
    const std::string path =
        std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    std::vector<std::string> envStrings = {home, runtime, configHome, path};
    std::vector<char *> env;
    for (auto &entry : envStrings)
        env.push_back(entry.data());
    env.push_back(nullptr);
    const std::string configArg = config.string();
    std::vector<std::string> argStrings = {"pulseaudio",
                                           "-n",
                                           "--daemonize=no",
                                           "--exit-idle-time=-1",
                                           "--disable-shm=yes",
                                           "--use-pid-file=no",
                                           "--log-target=stderr",
                                           "-F",
                                           configArg};
    std::vector<char *> args;
    for (auto &arg : argStrings)
        args.push_back(arg.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = (folder_ / "daemon.log").string();
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int status = posix_spawnp(&pid, "pulseaudio", &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (status != 0) {
        failure_ = std::string("cannot run pulseaudio: ") + std::strerror(status);
        return;
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!socketAnswers(socket_)) {
        int exitStatus = 0;
        if (waitpid(pid_, &exitStatus, WNOHANG) == pid_) {
            pid_ = -1;
            failure_ = "the private pulseaudio daemon exited at start: " + readText(log);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            stop();
            failure_ = "the private pulseaudio daemon did not open its socket: " + readText(log);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reading and writing keeps the open from waiting for the daemon's end.
    fifoFd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifoFd_ < 0) {
        stop();
        failure_ = "cannot open the pipe source " + fifo_.string() + ": " + std::strerror(errno);
        return;
    }

    const std::vector<std::pair<std::string, std::string>> clientEnv = {
        {"PULSE_SERVER", serverAddress()},
        {"PULSE_CLIENTCONFIG", (folder_ / "client.conf").string()},
        {"PULSE_COOKIE", (folder_ / "cookie").string()},
    };
    for (const auto &[name, value] : clientEnv) {
        const char *old = std::getenv(name.c_str());
        savedEnv_.push_back({name, old ? std::string("=") + old : std::string()});
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

PrivatePulse::~PrivatePulse() {
    for (const auto &[name, old] : savedEnv_) {
        if (old.empty())
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), old.c_str() + 1, 1);
    }
    if (fifoFd_ >= 0)
        ::close(fifoFd_);
    stop();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

void PrivatePulse::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

void PrivatePulse::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

size_t PrivatePulse::writeFrames(const std::vector<float> &interleaved, std::chrono::milliseconds limit) {
    if (fifoFd_ < 0)
        return 0;
    const auto *bytes = reinterpret_cast<const uint8_t *>(interleaved.data());
    const size_t total = interleaved.size() * sizeof(float);
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (done < total && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::write(fifoFd_, bytes + done, total - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        pollfd waitable{fifoFd_, POLLOUT, 0};
        ::poll(&waitable, 1, 20);
    }
    return done / (sizeof(float) * static_cast<size_t>(channels_));
}

} // namespace testsupport
