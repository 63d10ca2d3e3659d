#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace platform::sys {

// Calls out to callers' callbacks in the order they were queued, with none of the owner's locks held.
// An owner queues a call while it holds its own lock (so the queue order is the order of its work),
// releases the lock, then delivers. Whoever finds no delivery running makes every queued call, its own
// lock released around each; the others wait until their calls have been made. A call queued from
// inside a callback is made by the running delivery, right after the current one, so a callback may
// call back into its owner.
class OrderedDelivery {
public:
    OrderedDelivery() = default;
    OrderedDelivery(const OrderedDelivery &) = delete;
    OrderedDelivery &operator=(const OrderedDelivery &) = delete;

    void queue(std::function<void()> call);
    // Returns once every call queued before it has been made. Called from inside a callback it
    // returns at once: the running delivery makes them next. An exception from a callback reaches the
    // caller that was delivering; the calls after it stay queued for the next delivery.
    void deliver();
    // Delivers from inside work that holds `mutex`: the lock is released for the delivery and held
    // again afterwards, also when a callback failed.
    template <class Mutex> void deliverReleasing(Mutex &mutex) {
        mutex.unlock();
        struct Relock {
            Mutex &mutex;
            ~Relock() { mutex.lock(); }
        } relock{mutex};
        deliver();
    }
    // Runs `work` under `mutex`, then delivers with the lock released, also when `work` failed; its
    // error then reaches the caller after the delivery (a callback's error is dropped in that case).
    template <class Mutex, class F> std::invoke_result_t<F> runThenDeliver(Mutex &mutex, F &&work) {
        struct DeliverAfter {
            OrderedDelivery &delivery;
            const int unwinding = std::uncaught_exceptions();
            ~DeliverAfter() noexcept(false) {
                if (std::uncaught_exceptions() == unwinding) {
                    delivery.deliver();
                    return;
                }
                try {
                    delivery.deliver();
                } catch (...) {
                    // The work's own error is the one the caller gets.
                }
            }
        } after{*this};
        std::lock_guard lock(mutex);
        return std::forward<F>(work)();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
    std::uint64_t queued_ = 0;
    std::uint64_t made_ = 0;
    bool delivering_ = false;
    std::thread::id deliveringThread_;
};

} // namespace platform::sys
