#pragma once
// A child process with its standard input and output on pipes, for benchmarks that talk to the
// service binary.
#include <string>
#include <sys/types.h>

namespace testsupport {

struct ServiceChild {
    pid_t pid = -1;
    int in = -1;  // the child's standard input
    int out = -1; // the child's standard output
};

// Starts `program` (looked up on PATH when it has no slash); throws std::runtime_error on failure.
ServiceChild spawnServiceChild(const std::string &program);

// The service binary next to a benchmark or test binary of the same build folder;
// HARKENER_SPEECH_BINARY overrides it.
std::string serviceBinaryPath();

} // namespace testsupport
