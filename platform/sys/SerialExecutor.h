#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

namespace platform::sys {

// Runs posted work one item at a time, in posting order, on one thread of its own.
// Destruction runs everything already posted, then stops the thread.
class SerialExecutor {
public:
    explicit SerialExecutor(std::string label = {});
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor &) = delete;
    SerialExecutor &operator=(const SerialExecutor &) = delete;

    // Queues `work` and returns at once. An exception from `work` is swallowed.
    void post(std::function<void()> work);

    // Queues `work` and waits for its result (or its exception). Called from the executor's
    // own thread it runs `work` in place, so it never deadlocks on itself.
    template <class F> std::invoke_result_t<F> sync(F &&work) {
        using R = std::invoke_result_t<F>;
        if (onExecutorThread())
            return std::forward<F>(work)();
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(work));
        auto result = task->get_future();
        post([task = std::move(task)] { (*task)(); });
        return result.get();
    }

    // Waits until everything posted before the call has run.
    void flush();

    bool onExecutorThread() const;
    const std::string &label() const { return label_; }

private:
    void runLoop();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform::sys
