#pragma once
#include "platform/sys/Clock.h"
#include "platform/sys/Sleeper.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace platform::sys {

// A clock and sleeper for tests: time moves only when told to.
// In auto-advance mode a sleep moves the clock forward by its length and returns at once,
// which suits retry and back-off logic. Otherwise a sleep blocks until another thread
// advances the clock past its deadline (or stop is requested), which suits watchdogs and
// polling loops that a test steps through.
class ManualClock final : public Clock, public Sleeper {
public:
    explicit ManualClock(bool autoAdvance = true);

    time_point now() const override;
    bool sleepFor(duration d, std::stop_token stop = {}) override;

    void advance(duration d);
    void setAutoAdvance(bool on);
    // Every sleep requested so far, in order.
    std::vector<duration> sleeps() const;
    // Blocks until at least `n` threads are inside sleepFor (manual mode only). Throws
    // std::runtime_error when they are not there within `limit`, so a broken test fails
    // instead of hanging.
    void waitForSleepers(std::size_t n, duration limit = std::chrono::seconds(30)) const;
    // Blocks until at least `n` sleeps have been requested in all (finished ones included), so a test
    // knows a new sleeper has taken its deadline while older ones may be leaving. Throws like
    // waitForSleepers.
    void waitForSleeps(std::size_t n, duration limit = std::chrono::seconds(30)) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    time_point now_{};
    bool autoAdvance_;
    std::size_t sleeping_ = 0;
    std::vector<duration> sleeps_;
};

} // namespace platform::sys
