#pragma once
#include <mutex>
#include <stop_token>

namespace harkener {

// A flag a job polls to learn that it should end; work that cannot poll it takes its token.
class StopFlag {
public:
    void set() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        source_.request_stop();
    }
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    std::stop_token token() const { return source_.get_token(); }

private:
    mutable std::mutex mutex_;
    bool stopped_ = false;
    std::stop_source source_;
};

} // namespace harkener
