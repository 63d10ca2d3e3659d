#include "platform/sys/SerialExecutor.h"

namespace platform::sys {

SerialExecutor::SerialExecutor(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { runLoop(); });
}

SerialExecutor::~SerialExecutor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void SerialExecutor::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void SerialExecutor::flush() {
    sync([] {});
}

bool SerialExecutor::onExecutorThread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void SerialExecutor::runLoop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !queue_.empty() || stopping_; });
            if (queue_.empty())
                return; // stopping, and everything posted has run
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            work();
        } catch (...) {
            // One failing item must not take the queue down with it.
        }
    }
}

} // namespace platform::sys
