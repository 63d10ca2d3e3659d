#pragma once
#include "harkener-speech/SystemAudio/SystemAudioBackend.h"
#include "harkener-speech/SystemAudioCommands.h"
#include "platform/sys/SerialExecutor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace harkener {

class Out;

// The back ends the commands use, replaceable in tests.
struct SystemAudioBackends {
    std::function<bool()> tapAvailable; // a server answers with a default sink
    std::function<std::unique_ptr<SystemAudioBackend>()> makeTap;
    std::function<std::unique_ptr<SystemAudioBackend>()> makeScreen;

    static SystemAudioBackends pulse();
};

// The "systemAudio." commands on PulseAudio: the primary capture that leaves out the service's
// own family and the front end's, the whole-output fallback, and 16 kHz chunks as events.
// Operations run one at a time.
class PulseSystemAudioCommands final : public SystemAudioCommands {
public:
    // Largest chunk length: its sample count still fits 32 bits.
    static constexpr int64_t kMaximumChunkMs = INT32_MAX / 16;

    PulseSystemAudioCommands(Out &out, SystemAudioBackends backends = SystemAudioBackends::pulse(),
                             int32_t ownPid = -1);
    ~PulseSystemAudioCommands() override;

    void handle(const Command &command) override;
    void stopAll() override;

private:
    void status(const Command &command);
    void start(const Command &command);
    void stopLocked();
    void failed(uint64_t generation);
    std::function<void()> failureHandoff(uint64_t generation);

    Out &out_;
    SystemAudioBackends backends_;
    int32_t ownPid_;
    std::mutex operation_; // the actor: one operation at a time
    std::unique_ptr<SystemAudioBackend> tap_;
    std::unique_ptr<SystemAudioBackend> screen_;
    uint64_t generation_ = 0; // of the running capture, so a late failure of an old one is ignored
    // Runs the failures the captures report; last, so it ends before what its work uses.
    platform::sys::SerialExecutor failures_{"systemAudio.failures"};
};

// The ids of `excludePids`: each number truncated to 32 bits; anything but a list of numbers
// gives none.
std::set<int32_t> systemAudioExcludedPids(const Command &command);

} // namespace harkener
