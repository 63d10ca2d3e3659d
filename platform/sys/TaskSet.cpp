#include "platform/sys/TaskSet.h"

#include <memory>

namespace platform::sys {

TaskSet::~TaskSet() {
    requestStop();
    joinAll();
}

void TaskSet::spawn(std::function<void(std::stop_token)> work) {
    std::list<Task> finished;
    auto done = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(mutex_);
        reapLocked(finished);
        std::jthread thread([work = std::move(work), done](std::stop_token stop) {
            try {
                work(stop);
            } catch (...) {
                // A task reports its own failures; nothing may escape a thread.
            }
            *done = true;
        });
        std::stop_source stop = thread.get_stop_source();
        tasks_.push_back(Task{std::move(thread), done, std::move(stop), false});
    }
    // `finished` joins its threads here, outside the lock.
}

void TaskSet::reapLocked(std::list<Task> &finished) {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto next = std::next(it);
        if (*it->done && !it->joining)
            finished.splice(finished.end(), tasks_, it);
        it = next;
    }
}

void TaskSet::requestStop() {
    std::lock_guard lock(mutex_);
    for (auto &task : tasks_)
        task.stop.request_stop();
}

void TaskSet::joinAll() {
    std::unique_lock lock(mutex_);
    for (;;) {
        auto task = tasks_.begin();
        while (task != tasks_.end() && task->joining)
            ++task;
        if (task == tasks_.end()) {
            if (tasks_.empty())
                return;
            // Every task left is being joined by another caller: wait for it to end too.
            joined_.wait(lock);
            continue;
        }
        task->joining = true;
        lock.unlock();
        if (task->thread.joinable())
            task->thread.join();
        lock.lock();
        tasks_.erase(task);
        joined_.notify_all();
    }
}

std::size_t TaskSet::running() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto &task : tasks_)
        n += *task.done ? 0 : 1;
    return n;
}

} // namespace platform::sys
