#include "platform/sys/ManualClock.h"

#include <stdexcept>
#include <string>

namespace platform::sys {

ManualClock::ManualClock(bool autoAdvance) : autoAdvance_(autoAdvance) {}

Clock::time_point ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool ManualClock::sleepFor(duration d, std::stop_token stop) {
    std::unique_lock lock(mutex_);
    sleeps_.push_back(d);
    if (stop.stop_requested())
        return false;
    if (autoAdvance_) {
        if (d > duration::zero())
            now_ += d;
        changed_.notify_all();
        return true;
    }
    const time_point deadline = now_ + d;
    ++sleeping_;
    changed_.notify_all();
    const bool reached = changed_.wait(lock, stop, [&] { return now_ >= deadline; });
    --sleeping_;
    changed_.notify_all();
    return reached;
}

void ManualClock::advance(duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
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

} // namespace platform::sys
