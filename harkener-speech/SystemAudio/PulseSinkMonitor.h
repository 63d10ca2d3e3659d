#pragma once
#include "harkener-speech/SystemAudio/SystemAudioChunker.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace harkener {

// Records what the PulseAudio server's default sink plays (PipeWire serves the same protocol),
// as 32-bit float mono, into a chunker on the client's own thread, and moves to the new default
// sink whenever the server changes it. Programs playing to another sink are recorded too, and
// optionally the streams of some processes are left out: while a left-out stream plays on the
// default sink, or any stream plays elsewhere, every stream not left out is recorded through its
// own monitor and mixed, paced by the default sink's monitor.
class PulseSinkMonitor {
public:
    // A failing PulseAudio call: `step` is the call, `status` the server's error code.
    struct Error : std::runtime_error {
        Error(std::string step, int status, bool noSink = false);
        std::string step;
        int status;
        bool noSink; // the server answered, but has no default sink
    };

    struct Settings {
        std::string streamName = "System audio";
        std::optional<uint32_t> rate;                                        // none: the sink's own rate
        std::function<bool(int32_t pid)> excludes;                           // none: nothing left out
        std::function<void(size_t processes, int status)> onExclusionChange; // status 0 = ok
        // The recording ended on its own (the server went away, or the sink did with no other left).
        std::function<void(const std::string &reason)> onEnd;
        std::chrono::milliseconds timeout = std::chrono::seconds(5);
    };

    PulseSinkMonitor();
    ~PulseSinkMonitor();
    PulseSinkMonitor(const PulseSinkMonitor &) = delete;
    PulseSinkMonitor &operator=(const PulseSinkMonitor &) = delete;

    // Throws Error; a failed start leaves nothing behind.
    void start(Settings settings, std::shared_ptr<SystemAudioChunker> chunker);
    // Quiet and repeatable; no chunk and no callback follows it. Never call it from a callback.
    void stop();
    double rate() const { return rate_; }

    // Whether a server answers with a default sink, within `timeout`.
    static bool hasDefaultSink(std::chrono::milliseconds timeout = std::chrono::seconds(2));

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double rate_ = 0;
};

} // namespace harkener
