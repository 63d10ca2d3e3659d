#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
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
// for RunLoop::main(). Other threads post to it and may wait for the result.
class RunLoop {
public:
    RunLoop() = default;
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
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
    std::atomic<bool> running_{false};
    std::thread::id loopThread_;
};

} // namespace platform::sys
