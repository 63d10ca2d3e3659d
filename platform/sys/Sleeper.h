#pragma once
#include <chrono>
#include <stop_token>

namespace platform::sys {

// Waiting that can be cancelled. Retry, polling and watchdog loops sleep through a Sleeper
// so a stop request ends the wait at once and tests can replace real time.
class Sleeper {
public:
    using duration = std::chrono::steady_clock::duration;
    virtual ~Sleeper() = default;
    // Waits for `d`; returns true when the whole time passed, false when `stop` was requested
    // (before or during the wait).
    virtual bool sleepFor(duration d, std::stop_token stop = {}) = 0;
};

// Sleeps on the real clock, woken early by a stop request.
class ThreadSleeper final : public Sleeper {
public:
    bool sleepFor(duration d, std::stop_token stop = {}) override;
};

// A process-wide ThreadSleeper, for callers that were given no sleeper.
Sleeper &threadSleeper();

} // namespace platform::sys
