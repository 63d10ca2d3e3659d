#pragma once
#include <condition_variable>
#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <utility>

namespace platform::sys {

// The one slow load (a download, a model load) behind a slot of its owner, shared by overlapping
// callers. The load runs on a thread of its own with the owner's lock released and, while the slot
// still holds it (forget() in between lets it go), publishes its result under that lock; every caller
// waits for the result or error with the lock released. So no call of the owner waits on the transfer
// while holding the lock, and one load is never run twice at once.
//
// Each caller may bring its own stop: a stopped caller leaves at once, and the load goes on for the
// others; only when no caller still waits is the load asked to stop (its token stops), and forgotten,
// so the next caller starts afresh. Since a caller may leave before the load ends, `work` and
// `publish` of a stoppable caller must capture by value what they use, never the caller's locals.
// The owner calls stopAndWait() from its destructor (lock released), since a stopped load may still
// be using the owner. An owner whose unload or cleanup must keep a running load from publishing
// checks a ResetCount (ResetCount.h) in `publish`.
template <class T> class LoadInFlight {
public:
    LoadInFlight() = default;
    LoadInFlight(const LoadInFlight &) = delete;
    LoadInFlight &operator=(const LoadInFlight &) = delete;
    ~LoadInFlight() { stopAndWait(); }

    bool running() const { return current_ != nullptr; }
    // Under the owner's lock: how many callers wait for the running load.
    int waiting() const { return current_ ? current_->waiters : 0; }

    // Called with `lock` held; returns (or throws) with it released. `work(std::stop_token)` runs
    // unlocked; `publish(const T &)` runs under the lock, only if the load is still the slot's own; it
    // may refuse the result by throwing, and every caller then gets that error. When `stop` is
    // requested before the result comes, the caller leaves through `cancelled()`, which throws.
    template <class Work, class Publish, class Cancelled>
    T join(std::unique_lock<std::mutex> &lock, std::stop_token stop, Work work, Publish publish,
           Cancelled cancelled) {
        reapFinished();
        if (stop.stop_requested()) {
            lock.unlock();
            cancelled();
        }
        std::shared_ptr<Load> load = current_;
        if (!load) {
            load = std::make_shared<Load>();
            current_ = load;
            start(load, lock.mutex(), std::move(work), std::move(publish));
        }
        ++load->waiters;
        lock.unlock();
        {
            std::unique_lock waiting(load->mutex);
            const bool done = load->done.wait(waiting, stop, [&] { return load->finished; });
            if (done) {
                // The result stays shared: a later caller may take it too.
                lock.lock();
                --load->waiters;
                lock.unlock();
                if (load->error)
                    std::rethrow_exception(load->error);
                return *load->value;
            }
        }
        leave(lock, load);
        cancelled();
        throw std::logic_error("LoadInFlight: the cancellation handler returned");
    }

    // A caller that does not stop: it waits for the load's end, so its work and publish may use its
    // locals by reference.
    template <class Work, class Publish>
    T join(std::unique_lock<std::mutex> &lock, Work &&work, Publish &&publish) {
        return join(lock, std::stop_token{}, std::forward<Work>(work), std::forward<Publish>(publish), [] {});
    }

    // Under the owner's lock. The running load still answers its callers but publishes nothing, and
    // the next caller starts a load of its own.
    void forget() { current_.reset(); }
    // Under the owner's lock. Asks the running load's work to stop; its callers get what it ends with.
    void requestStop() {
        if (current_)
            current_->stop.request_stop();
    }
    // With the owner's lock released: asks every load of this slot to stop and waits for its thread.
    void stopAndWait() {
        std::list<std::shared_ptr<Load>> loads;
        {
            std::lock_guard guard(threadsMutex_);
            loads.swap(loads_);
        }
        for (const auto &load : loads) {
            load->stop.request_stop();
            if (load->thread.joinable())
                load->thread.join();
        }
    }

private:
    struct Load {
        std::mutex mutex;
        std::condition_variable_any done;
        bool finished = false;
        std::optional<T> value;
        std::exception_ptr error;
        int waiters = 0; // under the owner's lock
        std::stop_source stop;
        std::thread thread;
        bool exited = false; // under threadsMutex_
    };

    template <class Work, class Publish>
    void start(const std::shared_ptr<Load> &load, std::mutex *ownerMutex, Work work, Publish publish) {
        std::lock_guard guard(threadsMutex_);
        loads_.push_back(load);
        load->thread = std::thread(
            [this, load, ownerMutex, work = std::move(work), publish = std::move(publish)]() mutable {
                std::optional<T> value;
                std::exception_ptr error;
                try {
                    value.emplace(work(load->stop.get_token()));
                    std::lock_guard owner(*ownerMutex);
                    if (current_ == load) {
                        current_.reset();
                        publish(std::as_const(*value));
                    }
                } catch (...) {
                    error = std::current_exception();
                    std::lock_guard owner(*ownerMutex);
                    if (current_ == load)
                        current_.reset();
                }
                {
                    std::lock_guard finished(load->mutex);
                    load->value = std::move(value);
                    load->error = error;
                    load->finished = true;
                }
                load->done.notify_all();
                std::lock_guard threads(threadsMutex_);
                load->exited = true;
            });
    }

    // A stopped caller: the last one to leave stops the load and lets the slot start afresh.
    void leave(std::unique_lock<std::mutex> &lock, const std::shared_ptr<Load> &load) {
        lock.lock();
        if (--load->waiters == 0) {
            load->stop.request_stop();
            if (current_ == load)
                current_.reset();
        }
        lock.unlock();
    }

    // Joins the threads of loads that have ended, so they do not pile up.
    void reapFinished() {
        std::list<std::shared_ptr<Load>> ended;
        {
            std::lock_guard guard(threadsMutex_);
            for (auto it = loads_.begin(); it != loads_.end();) {
                if ((*it)->exited) {
                    ended.push_back(*it);
                    it = loads_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto &load : ended)
            load->thread.join();
    }

    std::shared_ptr<Load> current_; // under the owner's lock
    std::mutex threadsMutex_;
    std::list<std::shared_ptr<Load>> loads_;
};

} // namespace platform::sys
