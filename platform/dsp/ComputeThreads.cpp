#include "platform/dsp/ComputeThreads.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::dsp {

namespace {

int machineThreads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

std::atomic<int> &widthSetting() {
    static std::atomic<int> width{machineThreads()};
    return width;
}

// Extra threads (beyond the callers themselves) currently held by running products.
std::atomic<int> extraInUse{0};

thread_local bool runningParts = false;
thread_local uint64_t helperClaims = 0;

// One call of run(): parts are taken by index; `active` counts the helpers inside it.
struct Job {
    const std::function<void(int64_t)> *body = nullptr;
    int64_t parts = 0;
    std::atomic<int64_t> next{0};
    int helpersWanted = 0;
    int helpersJoined = 0; // under the pool mutex
    std::atomic<int> active{0};
    std::exception_ptr error;
    std::mutex errorMutex;

    void work() {
        const bool was = runningParts;
        runningParts = true;
        for (int64_t part; (part = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
            try {
                (*body)(part);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(errorMutex);
                if (!error)
                    error = std::current_exception();
            }
        }
        runningParts = was;
    }
};

int64_t ticks() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

constexpr int64_t ticksOf(std::chrono::nanoseconds span) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(span).count();
}

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits awake until `done()` or `until` (steady clock ticks); gives the processor to other
// runnable threads now and then, so waiting on a loaded machine does not starve them.
template <typename Done, typename Until> bool waitAwake(const Done &done, const Until &until) {
    for (unsigned spins = 0;; ++spins) {
        if (done())
            return true;
        if (spins % 64 == 63) {
            if (ticks() >= until())
                return false;
            if (spins % 1024 == 1023)
                std::this_thread::yield();
        }
        pause();
    }
}

// Worker threads, started on demand and kept for the life of the process.
class Pool {
public:
    static Pool &instance() {
        static Pool *pool = new Pool(); // never destroyed: workers may outlive static destruction
        return *pool;
    }

    void run(int helpers, Job &job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job.helpersWanted = helpers;
        while (workers_ - busyWorkers_.load(std::memory_order_relaxed) < helpers) {
            try {
                std::thread([this] { loop(); }).detach();
            } catch (const std::system_error &) {
                break; // no more threads: the caller and the existing workers do the parts
            }
            ++workers_;
        }
        queue_.push_back(&job);
        queued_.store(static_cast<int>(queue_.size()), std::memory_order_release);
        const bool sleepers = parked_ > 0;
        lock.unlock();
        if (sleepers)
            wake_.notify_all();
        job.work();
        lock.lock();
        // No helper may join once the caller has seen every part taken.
        if (auto it = std::find(queue_.begin(), queue_.end(), &job); it != queue_.end()) {
            queue_.erase(it);
            queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
        }
        lock.unlock();
        // Helpers still inside are on their last part, which the caller needs before it can go on:
        // wait for them awake (a sleeping caller would add its own wake-up), then asleep if one
        // of them was descheduled.
        const int64_t until = ticks() + ticksOf(ComputeThreads::kAwakeGap);
        if (waitAwake([&] { return job.active.load(std::memory_order_acquire) == 0; }, [&] { return until; }))
            return;
        lock.lock();
        done_.wait(lock, [&] { return job.active.load(std::memory_order_acquire) == 0; });
    }

    void keepAwake() {
        awake_.fetch_add(1, std::memory_order_relaxed);
        bool sleepers;
        {
            // Under the mutex, so a worker between its check and its sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(mutex_);
            ++awakenings_;
            sleepers = parked_ > 0;
        }
        if (sleepers)
            wake_.notify_all();
    }

    void letSleep() { awake_.fetch_sub(1, std::memory_order_relaxed); }

    int workers() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return workers_;
    }

    int parked() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return parked_;
    }

private:
    void popFront() {
        queue_.pop_front();
        queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
    }

    // Until when an idle worker whose last region ended at `last` waits awake.
    int64_t awakeUntil(int64_t last) const {
        return last + (awake_.load(std::memory_order_relaxed) > 0 ? ticksOf(ComputeThreads::kAwakeGap)
                                                                  : ticksOf(ComputeThreads::kIdleSpin));
    }

    void loop() {
        omp_set_num_threads(1); // oneDNN inside a part stays on this thread
        int64_t last = ticks();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                lock.unlock();
                waitAwake([&] { return queued_.load(std::memory_order_acquire) > 0; },
                          [&] { return awakeUntil(last); });
                lock.lock();
            }
            if (queue_.empty()) {
                const uint64_t seen = awakenings_;
                ++parked_;
                wake_.wait(lock, [&] { return !queue_.empty() || awakenings_ != seen; });
                --parked_;
                last = ticks();
                continue; // woken to wait awake: a prediction is starting
            }
            Job &job = *queue_.front();
            if (++job.helpersJoined >= job.helpersWanted)
                popFront();
            job.active.fetch_add(1, std::memory_order_relaxed);
            busyWorkers_.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            job.work();
            busyWorkers_.fetch_sub(1, std::memory_order_relaxed);
            // The caller may return as soon as this reaches zero: `job` is not touched after it.
            if (job.active.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                // Through the mutex, so a caller between its check and its sleep hears it.
                mutex_.lock();
                mutex_.unlock();
                done_.notify_all();
            }
            last = ticks();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job *> queue_;
    std::atomic<int> queued_{0}; // queue_.size(), readable without the mutex
    std::atomic<int> awake_{0};  // KeepAwake scopes alive
    std::atomic<int> busyWorkers_{0};
    int workers_ = 0;
    int parked_ = 0;          // under the mutex
    uint64_t awakenings_ = 0; // under the mutex: KeepAwake scopes begun
};

} // namespace

void ComputeThreads::run(int threads, int64_t parts, const std::function<void(int64_t)> &body) {
    if (parts <= 0)
        return;
    const int helpers = static_cast<int>(std::min<int64_t>(std::max(threads, 1) - 1, parts - 1));
    Job job;
    job.body = &body;
    job.parts = parts;
    if (helpers <= 0 || runningParts) {
        job.work();
    } else {
        Pool::instance().run(helpers, job);
    }
    if (job.error)
        std::rethrow_exception(job.error);
}

ComputeThreads::KeepAwake::KeepAwake() {
    if (width() <= 1 || runningParts)
        return;
    engaged_ = true;
    Pool::instance().keepAwake();
}

ComputeThreads::KeepAwake::~KeepAwake() {
    if (engaged_)
        Pool::instance().letSleep();
}

int ComputeThreads::poolThreads() {
    return Pool::instance().workers();
}

int ComputeThreads::parkedThreads() {
    return Pool::instance().parked();
}

bool ComputeThreads::busy() {
    return runningParts;
}

uint64_t ComputeThreads::helperClaimsOnThisThread() {
    return helperClaims;
}

int ComputeThreads::width() {
    return widthSetting().load(std::memory_order_relaxed);
}

void ComputeThreads::setWidth(int threads) {
    widthSetting().store(std::max(1, threads), std::memory_order_relaxed);
}

int ComputeThreads::wanted(int64_t work) {
    if (work < 2 * kWorkPerThread)
        return 1;
    const int64_t byWork = work / kWorkPerThread;
    return static_cast<int>(std::min<int64_t>(width(), byWork));
}

ComputeThreads::Claim::Claim(int64_t work) {
    const int extra = runningParts ? 0 : wanted(work) - 1; // nested work stays on its thread
    if (extra <= 0)
        return;
    ++helperClaims;
    // Callers already running count against the width too, so a busy process stays near it.
    int inUse = extraInUse.load(std::memory_order_relaxed);
    for (;;) {
        const int free = width() - 1 - inUse;
        const int take = std::min(extra, free);
        if (take <= 0)
            return;
        if (extraInUse.compare_exchange_weak(inUse, inUse + take, std::memory_order_acq_rel)) {
            threads_ = 1 + take;
            return;
        }
    }
}

ComputeThreads::Claim::~Claim() {
    if (threads_ > 1)
        extraInUse.fetch_sub(threads_ - 1, std::memory_order_acq_rel);
}

} // namespace platform::dsp
