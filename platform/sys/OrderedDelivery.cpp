#include "platform/sys/OrderedDelivery.h"

#include <utility>

namespace platform::sys {

void OrderedDelivery::queue(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(call));
    ++queued_;
}

void OrderedDelivery::deliver() {
    std::unique_lock lock(mutex_);
    if (delivering_ && deliveringThread_ == std::this_thread::get_id())
        return;
    const std::uint64_t target = queued_;
    while (made_ < target) {
        if (delivering_) {
            changed_.wait(lock);
            continue;
        }
        delivering_ = true;
        deliveringThread_ = std::this_thread::get_id();
        struct EndDelivery {
            OrderedDelivery &owner;
            ~EndDelivery() {
                owner.delivering_ = false;
                owner.deliveringThread_ = {};
                owner.changed_.notify_all();
            }
        } endDelivery{*this};
        while (!pending_.empty()) {
            std::function<void()> call = std::move(pending_.front());
            pending_.pop_front();
            ++made_;
            lock.unlock();
            try {
                call();
            } catch (...) {
                lock.lock();
                throw;
            }
            lock.lock();
        }
    }
}

} // namespace platform::sys
