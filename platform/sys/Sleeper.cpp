#include "platform/sys/Sleeper.h"

#include <condition_variable>
#include <mutex>

namespace platform::sys {

bool ThreadSleeper::sleepFor(duration d, std::stop_token stop) {
    if (stop.stop_requested())
        return false;
    if (d <= duration::zero())
        return true;
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const auto now = std::chrono::steady_clock::now();
    // The predicate turns true only through the stop request.
    const auto stopped = [&stop] { return stop.stop_requested(); };
    // A wait longer than the clock can count ends only by the stop request; adding it would overflow.
    if (d > std::chrono::steady_clock::time_point::max() - now) {
        cv.wait(lock, stop, stopped);
        return false;
    }
    return !cv.wait_until(lock, stop, now + d, stopped);
}

Sleeper &threadSleeper() {
    static ThreadSleeper sleeper;
    return sleeper;
}

} // namespace platform::sys
