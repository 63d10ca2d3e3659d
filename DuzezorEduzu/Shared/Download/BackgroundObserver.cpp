#include "DuzezorEduzu/Shared/Download/BackgroundObserver.h"

#include <algorithm>
#include <utility>

namespace DuzezorEduzu {

BackgroundObserver::BackgroundObserver(ContentObserver target)
    : target_(std::move(target)), worker_([this](std::stop_token stop) { run(stop); }) {}

BackgroundObserver::~BackgroundObserver() {
    worker_.request_stop();
    changed_.notify_all();
}

ContentObserver BackgroundObserver::front() {
    return {[this](std::int64_t offset) {
                handOver();
                enqueue(Call{true, offset, {}});
            },
            [this](const char *data, std::size_t size) { append(data, size); }};
}

void BackgroundObserver::append(const char *data, std::size_t size) {
    while (size > 0) {
        if (filling_.capacity() == 0) {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                filling_ = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        filling_.reserve(blockBytes);
        const std::size_t piece = std::min(size, blockBytes - filling_.size());
        filling_.insert(filling_.end(), data, data + piece);
        data += piece;
        size -= piece;
        if (filling_.size() == blockBytes)
            handOver();
    }
}

void BackgroundObserver::handOver() {
    if (filling_.empty())
        return;
    enqueue(Call{false, 0, std::move(filling_)});
    filling_ = {};
}

void BackgroundObserver::enqueue(Call call) {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() < maxWaiting; });
        waiting_.push_back(std::move(call));
    }
    changed_.notify_all();
}

void BackgroundObserver::drain() {
    handOver();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_.empty() && !busy_; });
}

void BackgroundObserver::run(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, stop, [&] { return !waiting_.empty(); });
        if (stop.stop_requested())
            return;
        Call call = std::move(waiting_.front());
        waiting_.pop_front();
        busy_ = true;
        lock.unlock();
        changed_.notify_all();
        if (call.restart) {
            if (target_.restart)
                target_.restart(call.offset);
        } else if (target_.bytes) {
            target_.bytes(call.bytes.data(), call.bytes.size());
        }
        lock.lock();
        busy_ = false;
        if (!call.restart) {
            call.bytes.clear();
            spare_.push_back(std::move(call.bytes));
        }
        changed_.notify_all();
    }
}

} // namespace DuzezorEduzu
