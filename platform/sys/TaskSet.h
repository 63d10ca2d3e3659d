#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace platform::sys {

// Background tasks owned by one object. Each task gets a stop token; destruction requests
// stop and joins them all, so no task outlives its owner. Finished tasks are reaped on spawn.
class TaskSet {
public:
    TaskSet() = default;
    ~TaskSet();
    TaskSet(const TaskSet &) = delete;
    TaskSet &operator=(const TaskSet &) = delete;

    void spawn(std::function<void(std::stop_token)> work);
    // Reaches every task not yet joined, also one a concurrent joinAll is waiting for.
    void requestStop();
    // Waits for every task, also those another joinAll is waiting for. Must not be called from
    // one of the tasks.
    void joinAll();
    std::size_t running() const;

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
        // A copy of the thread's stop source: requestStop uses it while another thread joins.
        std::stop_source stop;
        bool joining = false;
    };
    void reapLocked(std::list<Task> &finished);

    mutable std::mutex mutex_;
    std::condition_variable joined_;
    // A task stays here until it is joined, so a stop request reaches it while it is being joined.
    std::list<Task> tasks_;
};

} // namespace platform::sys
