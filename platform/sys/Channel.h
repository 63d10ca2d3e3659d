#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace platform::sys {

// An unbounded first-in-first-out channel. Producers never block; a consumer waits for the
// next item and, once the channel is closed, still receives every item queued before it.
template <class T> class Channel {
public:
    // Returns false (and drops the item) when the channel is already closed.
    bool push(T item) {
        bool wake;
        {
            std::lock_guard lock(mutex_);
            if (closed_)
                return false;
            items_.push_back(std::move(item));
            wake = waiting_ > 0; // a busy consumer needs no wake-up call
        }
        if (wake)
            ready_.notify_one();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // The next item; none once the channel is closed and drained, or when `stop` is requested.
    std::optional<T> pop(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        ++waiting_;
        ready_.wait(lock, stop, [&] { return !items_.empty() || closed_; });
        --waiting_;
        return takeLocked();
    }

    std::optional<T> tryPop() {
        std::lock_guard lock(mutex_);
        return takeLocked();
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::optional<T> takeLocked() {
        if (items_.empty())
            return std::nullopt;
        std::optional<T> item(std::move(items_.front()));
        items_.pop_front();
        return item;
    }

    mutable std::mutex mutex_;
    std::condition_variable_any ready_;
    std::deque<T> items_;
    bool closed_ = false;
    int waiting_ = 0;
};

} // namespace platform::sys
