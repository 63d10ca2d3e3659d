#include "tests/support/ServiceChild.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <stdexcept>
#include <unistd.h>

extern char **environ;

namespace testsupport {

ServiceChild spawnServiceChild(const std::string &program) {
    int inPipe[2], outPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    std::string copy = program;
    char *argv[] = {copy.data(), nullptr};
    ServiceChild child;
    const int rc = posix_spawnp(&child.pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    if (rc != 0) {
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        throw std::runtime_error("cannot start " + program);
    }
    child.in = inPipe[1];
    child.out = outPipe[0];
    return child;
}

std::string serviceBinaryPath() {
    if (const char *path = std::getenv("HARKENER_SPEECH_BINARY"))
        return path;
    // build/bench/bench_x or build/tests/test_x -> build/harkener-speech/harkener-speech
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    return (self.parent_path().parent_path() / "harkener-speech" / "harkener-speech").string();
}

} // namespace testsupport
