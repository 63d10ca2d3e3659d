#pragma once
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <utility>

namespace platform::sys {

// The one slow load (a download, a model load) behind a slot of its owner, shared by overlapping
// callers. The first caller runs the work with the owner's lock released and, while the slot still
// holds its load (forget() in between lets it go), publishes the result under the lock; the others
// wait for that result or error, the lock released too. So no call of the owner waits on the transfer
// while holding the lock, and one load is never run twice at once. An owner whose unload or cleanup
// must keep a running load from publishing checks a ResetCount (ResetCount.h) in `publish`.
template <class T> class LoadInFlight {
public:
    bool running() const { return current_ != nullptr; }

    // Called with `lock` held; returns with it released. `work(std::stop_token)` runs unlocked;
    // `publish(const T &)` runs under the lock, only if the load is still the slot's own; it may refuse
    // the result by throwing, and every caller then gets that error.
    template <class Work, class Publish>
    T join(std::unique_lock<std::mutex> &lock, Work &&work, Publish &&publish) {
        if (current_) {
            const auto running = current_;
            lock.unlock();
            return running->result.get();
        }
        std::promise<T> promise;
        const auto mine = std::make_shared<Load>(promise.get_future().share());
        current_ = mine;
        lock.unlock();
        try {
            T result = work(mine->stop.get_token());
            lock.lock();
            if (current_ == mine) {
                publish(std::as_const(result));
                current_.reset();
            }
            lock.unlock();
            promise.set_value(result);
            return result;
        } catch (...) {
            if (!lock.owns_lock())
                lock.lock();
            if (current_ == mine)
                current_.reset();
            lock.unlock();
            promise.set_exception(std::current_exception());
            throw;
        }
    }

    // Under the owner's lock. The running load still answers its callers but publishes nothing, and
    // the next caller starts a load of its own.
    void forget() { current_.reset(); }
    // Under the owner's lock. Asks the running load's work to stop; its callers get what it ends with.
    void requestStop() {
        if (current_)
            current_->stop.request_stop();
    }

private:
    struct Load {
        explicit Load(std::shared_future<T> result) : result(std::move(result)) {}
        std::shared_future<T> result;
        std::stop_source stop;
    };
    std::shared_ptr<Load> current_;
};

} // namespace platform::sys
