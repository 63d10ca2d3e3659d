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

// One call of run(): parts are taken by index; `active` counts the threads inside it.
struct Job {
    const std::function<void(int64_t)> *body = nullptr;
    int64_t parts = 0;
    std::atomic<int64_t> next{0};
    int helpersWanted = 0;
    int helpersJoined = 0; // under the pool mutex
    int active = 0;        // under the pool mutex
    std::exception_ptr error;
    std::mutex errorMutex;

    void work() {
        const bool was = runningParts;
        runningParts = true;
        for (int64_t part; (part = next.fetch_add(1)) < parts;) {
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
        while (workers_ - busyWorkers_ < helpers) {
            try {
                std::thread([this] { loop(); }).detach();
            } catch (const std::system_error &) {
                break; // no more threads: the caller and the existing workers do the parts
            }
            ++workers_;
        }
        queue_.push_back(&job);
        queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
        lock.unlock();
        wake_.notify_all();
        job.work();
        lock.lock();
        // No helper may join once the caller has seen every part taken.
        if (auto it = std::find(queue_.begin(), queue_.end(), &job); it != queue_.end()) {
            queue_.erase(it);
            queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
        }
        done_.wait(lock, [&] { return job.active == 0; });
    }

    // Wakes sleeping workers to spin until `until` (steady clock ticks) unless work comes first.
    void warm(int64_t until) {
        int64_t previous = warmUntil_.load(std::memory_order_relaxed);
        while (previous < until &&
               !warmUntil_.compare_exchange_weak(previous, until, std::memory_order_relaxed)) {
        }
        {
            // Under the mutex, so a worker between its check and its sleep cannot miss the wake-up.
            std::lock_guard<std::mutex> lock(mutex_);
        }
        wake_.notify_all();
    }

private:
    static constexpr std::chrono::microseconds kSpinBeforeSleep{50};

    static int64_t ticks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    void popFront() {
        queue_.pop_front();
        queued_.store(static_cast<int>(queue_.size()), std::memory_order_relaxed);
    }

    void loop() {
        omp_set_num_threads(1); // oneDNN inside a part stays on this thread
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                // A model runs its products back to back: wait a moment awake before sleeping,
                // which would cost a wake-up per product.
                lock.unlock();
                const int64_t until = std::max<int64_t>(
                    ticks() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(kSpinBeforeSleep)
                            .count(),
                    warmUntil_.load(std::memory_order_relaxed));
                while (queued_.load(std::memory_order_relaxed) == 0 && ticks() < until)
                    pause();
                lock.lock();
            }
            wake_.wait(lock, [&] {
                return !queue_.empty() || ticks() < warmUntil_.load(std::memory_order_relaxed);
            });
            if (queue_.empty())
                continue; // woken to spin: a prediction is starting
            Job &job = *queue_.front();
            if (++job.helpersJoined >= job.helpersWanted)
                popFront();
            ++job.active;
            ++busyWorkers_;
            lock.unlock();
            job.work();
            lock.lock();
            --busyWorkers_;
            if (--job.active == 0)
                done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<Job *> queue_;
    std::atomic<int> queued_{0};        // queue_.size(), readable without the mutex
    std::atomic<int64_t> warmUntil_{0}; // workers spin rather than sleep until then
    int workers_ = 0;
    int busyWorkers_ = 0;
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

void ComputeThreads::warmUp() {
    if (width() <= 1 || runningParts)
        return;
    const auto until = std::chrono::steady_clock::now() + kWarmSpin;
    Pool::instance().warm(until.time_since_epoch().count());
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
