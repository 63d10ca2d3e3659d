#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A private PulseAudio daemon for one test, never the user's: its home, runtime folder, socket
// and configuration live in a temporary folder. It has a null sink and a pipe source (float32le
// at the given rate and channel count) as the default source; what the test writes into the
// pipe is what a recording client captures. While the object lives, PULSE_SERVER points clients
// at it with autospawn off. The daemon is stopped by its process id at the end.
class PrivatePulse {
public:
    explicit PrivatePulse(int rate = 48000, int channels = 2);
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse &) = delete;
    PrivatePulse &operator=(const PrivatePulse &) = delete;

    // False when the daemon could not start; `failure()` then says why (for GTEST_SKIP).
    bool started() const { return pid_ > 0; }
    const std::string &failure() const { return failure_; }
    std::string serverAddress() const { return "unix:" + socket_.string(); }
    const std::filesystem::path &folder() const { return folder_; }

    // Writes interleaved float32 frames into the pipe source; returns the frames written before
    // `limit` passed (the daemon reads them as they come).
    size_t writeFrames(const std::vector<float> &interleaved,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Ends the daemon at once, as a crash would (SIGKILL), and waits for it: its clients lose
    // their connection mid-stream.
    void kill();

private:
    void stop();

    int channels_;
    std::filesystem::path folder_;
    std::filesystem::path socket_;
    std::filesystem::path fifo_;
    pid_t pid_ = -1;
    int fifoFd_ = -1;
    std::string failure_;
    std::vector<std::pair<std::string, std::string>> savedEnv_;
};

} // namespace testsupport
