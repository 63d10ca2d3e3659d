#include "platform/sys/RunLoop.h"

namespace platform::sys {

namespace {

void runLoopWork(std::function<void()> &work) {
    try {
        work();
    } catch (...) {
        // A failing item must not end the loop.
    }
}

} // namespace

RunLoop &RunLoop::main() {
    static RunLoop loop;
    return loop;
}

void RunLoop::promoteDue() {
    const auto now = clock_->now();
    while (!timed_.empty() && timed_.begin()->first <= now) {
        auto node = timed_.extract(timed_.begin());
        auto state = node.mapped().state;
        const TimerId id = node.mapped().id;
        const bool repeats = node.mapped().interval > duration::zero();
        if (repeats) {
            node.key() += node.mapped().interval;
            timed_.insert(std::move(node));
        } else {
            queuedOnce_[id] = state;
        }
        queue_.push_back([this, state, repeats, id] {
            if (!repeats) {
                std::lock_guard lock(mutex_);
                queuedOnce_.erase(id);
            }
            if (!state->cancelled.load())
                state->work();
        });
    }
}

std::function<void()> RunLoop::takeReady() {
    promoteDue();
    if (queue_.empty())
        return {};
    auto work = std::move(queue_.front());
    queue_.pop_front();
    return work;
}

void RunLoop::run() {
    {
        std::lock_guard lock(mutex_);
        loopThread_ = std::this_thread::get_id();
        running_ = true;
    }
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            for (;;) {
                if (stopped_)
                    break;
                work = takeReady();
                if (work)
                    break;
                if (timed_.empty())
                    ready_.wait(lock);
                else
                    ready_.wait_for(lock, timed_.begin()->first - clock_->now());
            }
            if (stopped_)
                break;
        }
        runLoopWork(work);
    }
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
        timed_.clear();
        queuedOnce_.clear();
        running_ = false;
        loopThread_ = {};
    }
    // Destroying unrun tasks outside the lock releases their waiters with broken promises.
}

bool RunLoop::runUntil(const std::function<bool()> &done, duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    {
        std::lock_guard lock(mutex_);
        loopThread_ = std::this_thread::get_id();
        running_ = true;
    }
    bool held = false;
    for (;;) {
        if (done()) {
            held = true;
            break;
        }
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            work = takeReady();
            if (!work) {
                if (std::chrono::steady_clock::now() >= deadline)
                    break;
                // Real time bounds the wait: a hand-driven clock may move without a wake.
                ready_.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
        }
        runLoopWork(work);
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    loopThread_ = {};
    return held;
}

void RunLoop::runPending() {
    runUntil([this] {
        std::lock_guard lock(mutex_);
        promoteDue();
        return queue_.empty();
    });
}

void RunLoop::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    ready_.notify_all();
}

bool RunLoop::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        queue_.push_back(std::move(work));
    }
    ready_.notify_one();
    return true;
}

RunLoop::TimerId RunLoop::addTimed(duration delay, duration interval, std::function<void()> work) {
    TimerId id = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return 0;
        id = nextTimer_++;
        auto state = std::make_shared<TimedWork>();
        state->work = std::move(work);
        timed_.emplace(clock_->now() + delay, Timed{id, interval, std::move(state)});
    }
    ready_.notify_one();
    return id;
}

RunLoop::TimerId RunLoop::postAfter(duration delay, std::function<void()> work) {
    return addTimed(delay, duration::zero(), std::move(work));
}

RunLoop::TimerId RunLoop::postEvery(duration interval, std::function<void()> work) {
    if (interval <= duration::zero())
        interval = std::chrono::milliseconds(1); // a zero interval would never let time pass
    return addTimed(interval, interval, std::move(work));
}

void RunLoop::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    for (auto it = timed_.begin(); it != timed_.end(); ++it) {
        if (it->second.id == id) {
            it->second.state->cancelled = true;
            timed_.erase(it);
            return;
        }
    }
    if (auto queued = queuedOnce_.find(id); queued != queuedOnce_.end()) {
        queued->second->cancelled = true;
        queuedOnce_.erase(queued);
    }
}

void RunLoop::wake() {
    ready_.notify_all();
}

bool RunLoop::onLoopThread() const {
    std::lock_guard lock(mutex_);
    return running_ && loopThread_ == std::this_thread::get_id();
}

} // namespace platform::sys
