#include "platform/sys/RunLoop.h"

namespace platform::sys {

RunLoop &RunLoop::main() {
    static RunLoop loop;
    return loop;
}

void RunLoop::run() {
    {
        std::lock_guard lock(mutex_);
        loopThread_ = std::this_thread::get_id();
        running_ = true;
    }
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !queue_.empty() || stopped_; });
            if (stopped_)
                break;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (...) {
            // A failing item must not end the loop.
        }
    }
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        running_ = false;
        loopThread_ = {};
    }
    // Destroying unrun tasks outside the lock releases their waiters with broken promises.
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    ready_.notify_all();
}

bool RunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
    return true;
}

bool RunLoop::onLoopThread() const {
    std::lock_guard lock(mutex_);
    return running_ && loopThread_ == std::this_thread::get_id();
}

} // namespace platform::sys
