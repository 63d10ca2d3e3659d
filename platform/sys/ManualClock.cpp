#include "platform/sys/ManualClock.h"

#include <stdexcept>
#include <string>

namespace platform::sys {

namespace {

// Time stops at the clock's end instead of wrapping: a test may sleep "forever".
Clock::time_point saturatedAdd(Clock::time_point at, Sleeper::duration d) {
    if (d > Sleeper::duration::zero() && d > Clock::time_point::max() - at)
        return Clock::time_point::max();
    if (d < Sleeper::duration::zero() && d < Clock::time_point::min() - at)
        return Clock::time_point::min();
    return at + d;
}

} // namespace

ManualClock::ManualClock(bool autoAdvance) : autoAdvance_(autoAdvance) {}

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleepFor(duration d, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(d);
    if (stop.stop_requested()) {
        changed_.notify_all();
        return false;
    }
    if (autoAdvance_) {
        if (d > duration::zero())
            now_ = saturatedAdd(now_, d);
        changed_.notify_all();
        return true;
    }
    const time_point deadline = saturatedAdd(now_, d);
    ++sleeping_;
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --sleeping_;
    changed_.notify_all();
    return reached;
}

void ManualClock::advance(duration d) {
    std::lock_guard lock(mutex_);
    now_ = saturatedAdd(now_, d);
    changed_.notify_all();
}

void ManualClock::setAutoAdvance(bool on) {
    std::lock_guard lock(mutex_);
    autoAdvance_ = on;
    changed_.notify_all();
}

std::vector<Sleeper::duration> ManualClock::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void ManualClock::waitForSleepers(std::size_t n, duration limit) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return sleeping_ >= n; }))
        throw std::runtime_error("ManualClock: " + std::to_string(n) + " sleeper(s) expected, " +
                                 std::to_string(sleeping_) + " arrived in time");
}

void ManualClock::waitForSleeps(std::size_t n, duration limit) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return sleeps_.size() >= n; }))
        throw std::runtime_error("ManualClock: " + std::to_string(n) + " sleep(s) expected, " +
                                 std::to_string(sleeps_.size()) + " requested in time");
}

} // namespace platform::sys
