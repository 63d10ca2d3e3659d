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
    const auto deadline = std::chrono::steady_clock::now() + d;
    // The predicate turns true only through the stop request.
    return !cv.wait_until(lock, stop, deadline, [&stop] { return stop.stop_requested(); });
}

Sleeper &threadSleeper() {
    static ThreadSleeper sleeper;
    return sleeper;
}

} // namespace platform::sys
