#pragma once
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace DuzezorEduzu {

// Turns progress reports from inside one transcription into a stream of fractions 0...1.
// Operations run one at a time; the stream buffers without limit so a slow reader never blocks the producer.
class ProgressEmitter {
public:
    // The reading end of one session's progress stream. Copies share the same stream.
    class Stream {
    public:
        // Next fraction; nullopt once the stream has finished (or stop was requested while waiting).
        // Rethrows the error a failed session ended with, after the values before it.
        std::optional<double> next(std::stop_token stop);

    private:
        friend class ProgressEmitter;
        struct State {
            std::mutex mutex;
            std::condition_variable_any changed;
            std::deque<double> values;
            bool finished = false;
            std::exception_ptr error;
        };
        explicit Stream(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    ProgressEmitter() = default;
    ~ProgressEmitter();
    ProgressEmitter(const ProgressEmitter &) = delete;
    ProgressEmitter &operator=(const ProgressEmitter &) = delete;

    // The current stream; starts a session (emitting 0.0) when there is none.
    Stream ensureSession();
    // Forwards the progress, clamped to [0, 1], to the running session; dropped otherwise.
    void report(double progress);
    // Emits 1.0 and ends the running session normally.
    void finishSession();
    // Ends the current stream with the error, whether or not a session was active.
    void failSession(std::exception_ptr error);

    bool isActive() const;

private:
    static void emit(Stream::State &state, double value);
    static void finish(Stream::State &state, std::exception_ptr error);

    mutable std::mutex mutex_;
    std::shared_ptr<Stream::State> continuation_;
    bool isActive_ = false;
};

} // namespace DuzezorEduzu
