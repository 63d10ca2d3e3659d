#pragma once
#include <atomic>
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
    void requestStop();
    // Waits for every task. Must not be called from one of the tasks.
    void joinAll();
    std::size_t running() const;

private:
    struct Task {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void reapLocked(std::list<Task> &finished);

    mutable std::mutex mutex_;
    std::list<Task> tasks_;
};

} // namespace platform::sys
