#pragma once
#include "harkener-speech/SystemAudio/PulseSinkMonitor.h"
#include "harkener-speech/SystemAudio/SystemAudioBackend.h"

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace harkener {

// The parent of a process, or none when it cannot be read.
using ParentLookup = std::function<std::optional<int32_t>(int32_t pid)>;

// The parent from the kernel's process table (/proc/PID/stat).
std::optional<int32_t> procParent(int32_t pid);

// Whether `pid` belongs to the family of any id in `from`: itself or one of its ancestors, walking
// at most 16 steps up and stopping at pid 1.
bool descends(int32_t pid, const std::set<int32_t> &from, const ParentLookup &parentOf = procParent);

// The primary capture: what every program plays, whatever its output, at the default sink's rate,
// leaving out the streams of the excluded processes and their descendants, and following streams
// that come and go and the default sink when the user switches output.
class ProcessTapCapture final : public SystemAudioBackend {
public:
    struct Failure : std::runtime_error {
        Failure(std::string step, int status);
        std::string step;
        int status;
    };

    explicit ProcessTapCapture(ParentLookup parentOf = procParent);
    ~ProcessTapCapture() override;

    // Throws Failure.
    void start(const std::set<int32_t> &excluding, std::shared_ptr<SystemAudioChunker> chunker,
               std::function<void()> onFail) override;
    void stop() override;
    double sourceRate() const override { return sourceRate_; }

private:
    ParentLookup parentOf_;
    PulseSinkMonitor monitor_;
    double sourceRate_ = 0;
};

} // namespace harkener
