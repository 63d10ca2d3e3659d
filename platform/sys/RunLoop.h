#pragma once
#include "platform/sys/Clock.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace platform::sys {

// Work submitted to a run loop that has stopped.
class RunLoopStopped : public std::runtime_error {
public:
    RunLoopStopped() : std::runtime_error("run loop stopped") {}
};

// A loop that runs posted work on the thread that calls run(): the process's main thread
// for RunLoop::main(). Other threads post to it and may wait for the result. Delayed and
// repeating work is timed by the loop's clock, so tests can step it with a ManualClock.
class RunLoop {
public:
    using duration = std::chrono::steady_clock::duration;
    using TimerId = uint64_t; // 0 is never a timer

    explicit RunLoop(const Clock &clock = steadyClock()) : clock_(&clock) {}
    RunLoop(const RunLoop &) = delete;
    RunLoop &operator=(const RunLoop &) = delete;

    // The loop of the main thread; main() calls run() on it.
    static RunLoop &main();

    // Runs posted work on the calling thread until stop(). Work still queued at stop is
    // dropped; whoever waits on it gets RunLoopStopped.
    void run();
    void stop();

    // Queues `work`; returns false when the loop has stopped (the work is dropped).
    bool post(std::function<void()> work);

    // Runs `work` once, `delay` after now by the loop's clock; 0 when the loop has stopped.
    TimerId postAfter(duration delay, std::function<void()> work);
    // Runs `work` every `interval` from now on until cancelled.
    TimerId postEvery(duration interval, std::function<void()> work);
    // Drops timed work that has not run yet (a repeating one for good); unknown ids are ignored.
    void cancel(TimerId id);
    // Wakes the loop to look at the clock again (after a hand-driven clock has moved).
    void wake();

    // Runs work on the calling thread, as it is posted or falls due, until `done` holds; returns
    // false when it still does not hold after `limit` of real time. For tests that drive the loop
    // themselves with a hand-driven clock.
    bool runUntil(const std::function<bool()> &done, duration limit = std::chrono::seconds(30));
    // Runs every piece of work that is queued or due now, then returns.
    void runPending();

    const Clock &clock() const { return *clock_; }

    // Runs `work` on the loop's thread and waits for its result or exception; in place when
    // already on that thread. Throws RunLoopStopped when the loop stops first.
    template <class F> std::invoke_result_t<F> sync(F &&work) {
        using R = std::invoke_result_t<F>;
        if (onLoopThread())
            return std::forward<F>(work)();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto result = task->get_future();
        if (!post([task = std::move(task)] { (*task)(); }))
            throw RunLoopStopped();
        try {
            return result.get();
        } catch (const std::future_error &) {
            throw RunLoopStopped(); // dropped unrun when the loop stopped
        }
    }

    bool onLoopThread() const;
    bool running() const { return running_.load(); }

private:
    struct TimedWork {
        std::function<void()> work;
        std::atomic<bool> cancelled{false};
    };
    struct Timed {
        TimerId id;
        duration interval; // zero: runs once
        std::shared_ptr<TimedWork> state;
    };
    // Moves due timed work to the queue; called with the lock held.
    void promoteDue();
    std::function<void()> takeReady(); // with the lock held; empty when nothing is ready
    TimerId addTimed(duration delay, duration interval, std::function<void()> work);

    const Clock *clock_;
    std::multimap<Clock::time_point, Timed> timed_;
    std::map<TimerId, std::shared_ptr<TimedWork>> queuedOnce_; // one-shot work moved to the queue
    TimerId nextTimer_ = 1;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
    std::atomic<bool> running_{false};
    std::thread::id loopThread_;
};

} // namespace platform::sys
