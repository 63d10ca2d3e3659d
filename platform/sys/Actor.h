#pragma once
#include <mutex>

namespace platform::sys {

// Base for objects whose operations on their state run one at a time.
// Derived classes touch their fields only inside isolated(); the lock is held for that block
// alone, so a block must never wait on I/O, a model, or another component that may call back.
class Actor {
protected:
    Actor() = default;
    ~Actor() = default;
    Actor(const Actor &) = delete;
    Actor &operator=(const Actor &) = delete;

    template <class F> decltype(auto) isolated(F &&f) const {
        std::lock_guard lock(actorMutex_);
        return std::forward<F>(f)();
    }

private:
    mutable std::mutex actorMutex_;
};

} // namespace platform::sys
