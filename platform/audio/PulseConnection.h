#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// The client library's opaque handles; its header stays inside the .cpp files that call it.
struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace platform::audio {

// One client connection to the PulseAudio server (PipeWire serves the same protocol) on its own
// threaded mainloop, and the set-up of record streams on it. The server is never spawned and every
// wait on it is bounded by the timeout given to connect. Unless said otherwise, calls after connect
// run with the mainloop lock held.
class PulseConnection {
public:
    // A failing call: `step` names the client library's call, `status` is the server's error code
    // (PA_ERR_TIMEOUT when it did not answer), what() the reason in words.
    struct Failure : std::runtime_error {
        Failure(std::string step, int status, const std::string &reason);
        std::string step;
        int status;
    };

    PulseConnection() = default;
    ~PulseConnection();
    PulseConnection(const PulseConnection &) = delete;
    PulseConnection &operator=(const PulseConnection &) = delete;

    // Without the lock: starts the mainloop and connects, waiting until the context is ready.
    // `onContextFailed` runs on the mainloop thread each time the context turns bad, before waiters
    // are woken. On failure the caller still closes.
    void connect(const std::string &clientName, std::chrono::milliseconds timeout,
                 std::function<void()> onContextFailed);
    // Without the lock: runs `whileLocked` (the caller releases its streams there), disconnects and
    // frees everything. Repeatable.
    void close(const std::function<void()> &whileLocked = {});

    bool isOpen() const { return mainloop_ != nullptr; }
    pa_threaded_mainloop *mainloop() const { return mainloop_; }
    pa_context *context() const { return context_; }
    // Without the lock.
    void lock();
    void unlock();

    // Wakes the waits; callbacks call it after changing what a wait looks at.
    void signal();
    // The server's error code for the context's last failure, and the same in words.
    int errorCode() const;
    std::string serverText() const;

    // Waits until `done` holds or the timeout passes; false on timeout.
    bool waitFor(const std::function<bool()> &done);
    // Waits for `operation` (none: the call failed) until `done` holds; cancels it on timeout.
    void await(pa_operation *operation, const std::function<bool()> &done, const char *step);

    // The server's default sink and source; empty where it has none.
    struct Defaults {
        std::string sink;
        std::string source;
    };
    Defaults serverDefaults();

    // A float32 record stream of `channels` channels in their default order at `rate`.
    pa_stream *newRecordStream(const char *name, uint32_t rate, uint8_t channels);
    // Connects a record stream to `device` with fragments of `fragmentBytes`; false when the server
    // refuses (errorCode tells why). It does not wait, so a callback may call it: see waitReady.
    // `pinned` keeps the stream on that device when the server moves streams.
    bool connectRecordStream(pa_stream *stream, const std::string &device, uint32_t fragmentBytes,
                             bool pinned);
    // Waits until a connecting stream is ready; Failure naming `step` otherwise. The stream's state
    // callback must call signal, or only the timeout ends the wait.
    void waitReady(pa_stream *stream, const char *step);
    // Hands every readable fragment that holds data to `consume` (holes the server lost are
    // skipped); for a stream's read callback.
    static void drain(pa_stream *stream, const std::function<void(const void *data, size_t bytes)> &consume);
    // Clears a stream's callbacks, disconnects and releases it; null afterwards.
    static void release(pa_stream *&stream);

private:
    Failure failed(const char *step) const;
    static Failure unanswered(const char *step);

    pa_threaded_mainloop *mainloop_ = nullptr;
    pa_context *context_ = nullptr;
    std::chrono::milliseconds timeout_{0};
    std::function<void()> onContextFailed_;
};

} // namespace platform::audio
