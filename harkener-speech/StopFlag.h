#pragma once
#include <mutex>

namespace harkener {

// A flag a job polls to learn that it should end.
class StopFlag {
public:
    void set() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
};

} // namespace harkener
