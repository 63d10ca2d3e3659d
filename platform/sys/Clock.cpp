#include "platform/sys/Clock.h"

namespace platform::sys {

Clock::time_point SteadyClock::now() const {
    return std::chrono::steady_clock::now();
}

Clock &steadyClock() {
    static SteadyClock clock;
    return clock;
}

} // namespace platform::sys
