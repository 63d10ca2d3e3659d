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
        tasks_.push_back(Task{std::jthread([work = std::move(work), done](std::stop_token stop) {
                                  try {
                                      work(stop);
                                  } catch (...) {
                                      // A task reports its own failures; nothing may escape a thread.
                                  }
                                  *done = true;
                              }),
                              done});
    }
    // `finished` joins its threads here, outside the lock.
}

void TaskSet::reapLocked(std::list<Task> &finished) {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        auto next = std::next(it);
        if (*it->done)
            finished.splice(finished.end(), tasks_, it);
        it = next;
    }
}

void TaskSet::requestStop() {
    std::lock_guard lock(mutex_);
    for (auto &task : tasks_)
        task.thread.request_stop();
}

void TaskSet::joinAll() {
    for (;;) {
        std::list<Task> batch;
        {
            std::lock_guard lock(mutex_);
            if (tasks_.empty())
                return;
            batch.swap(tasks_);
        }
        for (auto &task : batch)
            if (task.thread.joinable())
                task.thread.join();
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
