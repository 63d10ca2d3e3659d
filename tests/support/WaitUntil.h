#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

// Checks `condition` until it holds or `limit` has passed; true when it held. Tests assert the result
// with a message naming the awaited event, so a missed event fails within the limit instead of hanging.
inline bool waitUntil(const std::function<bool()> &condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace test_support
