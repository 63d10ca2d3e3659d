#pragma once
#include <chrono>

namespace platform::sys {

// Where time comes from. Code that polls, retries or times out asks a Clock instead of
// steady_clock so tests can drive time by hand.
class Clock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() const = 0;
};

// The real monotonic clock.
class SteadyClock final : public Clock {
public:
    time_point now() const override;
};

// A process-wide SteadyClock, for callers that were given no clock.
Clock &steadyClock();

} // namespace platform::sys
