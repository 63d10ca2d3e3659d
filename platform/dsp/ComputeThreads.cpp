#include "platform/dsp/ComputeThreads.h"

#include "platform/sys/HostInfo.h"
#include "platform/sys/ThreadPlacement.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::dsp {

namespace {

// The processors the process may use, not all the machine has: more threads than those would only
// take turns on them, each region waiting for the one that runs last.
int machineThreads() {
    return sys::usableProcessorCount();
}

std::atomic<int> &widthSetting() {
    static std::atomic<int> width{machineThreads()};
    return width;
}

// Extra threads (beyond the callers themselves) currently held by running products.
std::atomic<int> extraInUse{0};

thread_local bool runningParts = false;
thread_local uint64_t helperClaims = 0;

// One call of run(): parts are taken by index, one fetch_add each; `left` counts the helpers
// that have finished with it (a helper touches the job no more after adding itself there).
struct Job {
    const std::function<void(int64_t)> *body = nullptr;
    int64_t parts = 0;
    std::atomic<bool> relayOnEntry{false}; // the first helper in wakes parked workers first
    alignas(64) std::atomic<int64_t> next{0};
    alignas(64) std::atomic<int> left{0};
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

// Waits awake until `done()` or `until()` (steady clock ticks); gives the processor to other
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

// A pool thread. A caller hands it a job by swapping its mailbox from empty to the job; the thread
// takes the job by swapping the mailbox to `taken`, so a caller that finds all parts done can take
// back a job no thread has begun, and never waits for a thread still waking up.
constexpr uint32_t kParked = 1, kWaking = 2;
constexpr int kUnplaced = -2; // not a processor, nor "unknown" (-1)

struct Worker {
    alignas(64) std::atomic<Job *> mailbox{nullptr};
    // The futex word it parks on: kParked while parked, kWaking from its wake-up until it runs again.
    std::atomic<uint32_t> asleep{0};
    int index = 0;          // its place in the pool, set before it starts
    std::atomic<int> tid{0}; // set by the worker as it starts
    // The caller's processor its placement was made for.
    std::atomic<int> placedFor{kUnplaced};
};

// Worker threads, started on demand and kept for the life of the process. No lock on the way of a
// region: a caller claims idle workers one compare-exchange each, awake workers spin on their own
// mailbox, and the caller spins on the job's count of finished helpers.
class Pool {
public:
    static Pool &instance() {
        static Pool *pool = new Pool(); // never destroyed: workers may outlive static destruction
        return *pool;
    }

    void run(int helpers, Job &job, bool awakeOnly) {
        if (spreads_ && !callerHeld_.load(std::memory_order_relaxed))
            callerProcessor_.store(sys::currentProcessor(), std::memory_order_relaxed);
        if (awake_.load(std::memory_order_relaxed) > 0)
            lastRegion_.store(ticks(), std::memory_order_relaxed);
        std::array<Worker *, kMaxWorkers> assigned;
        helpers = std::min(helpers, kMaxWorkers);
        int count = 0;
        bool passedParked = false;
        const int known = started_.load(std::memory_order_acquire);
        for (int i = 0; i < known && count < helpers; ++i) {
            Worker &w = *workers_[i];
            // Parked or still on its way up, it would start too late. A worker that parks just
            // after this look keeps the job unseen; the caller takes it back below, as it does
            // any job no worker began.
            if (awakeOnly && w.asleep.load(std::memory_order_relaxed) != 0) {
                passedParked = true;
                continue;
            }
            Job *empty = nullptr;
            if (w.mailbox.compare_exchange_strong(empty, &job))
                assigned[count++] = &w;
        }
        if (count < helpers && !awakeOnly)
            count += start(helpers - count, job, &assigned[count]);
        if (!awakeOnly) {
            // One wake-up here; the worker it wakes relays to the other parked ones holding a job.
            for (int i = 0; i < count; ++i)
                if (wake(*assigned[i]))
                    break;
        } else if (passedParked && awake_.load(std::memory_order_relaxed) > 0) {
            // Workers parked in the middle of a prediction, after a stretch without regions: this
            // small region does not wait for them, but the ones to come should find them awake. A
            // helper wakes them on its way in; with none awake, the caller wakes one.
            if (count > 0) {
                job.relayOnEntry.store(true, std::memory_order_relaxed);
            } else {
                for (int i = 0; i < known; ++i)
                    if (wake(*workers_[i]))
                        break;
            }
        }
        job.work();
        // Every part is taken: a helper that has not begun would find nothing to do.
        int entered = 0;
        for (int i = 0; i < count; ++i) {
            Job *expected = &job;
            if (!assigned[i]->mailbox.compare_exchange_strong(expected, nullptr))
                ++entered;
        }
        waitForHelpers(job, entered);
    }

    void keepAwake() {
        awake_.fetch_add(1, std::memory_order_seq_cst);
        const int known = started_.load(std::memory_order_acquire);
        // Workers placed around another caller processor move now, parked ones before they wake.
        for (int i = 0; i < known; ++i)
            place(*workers_[i]);
        for (int i = 0; i < known; ++i)
            if (wake(*workers_[i]))
                break; // it relays to the others
    }

    void letSleep() { awake_.fetch_sub(1, std::memory_order_relaxed); }

    // Keeps the calling thread, a prediction's caller, on the processor it runs on until
    // releaseCaller, with `saved` the processors it may use now; the workers keep off that
    // processor. One caller at a time: another one at once stays free and places nothing.
    bool holdCaller(std::vector<int> &saved) {
        if (!spreads_)
            return false;
        bool held = false;
        if (!callerHeld_.compare_exchange_strong(held, true, std::memory_order_acq_rel))
            return false;
        const int cpu = sys::currentProcessor();
        saved = sys::allowedProcessors();
        if (cpu < 0 || saved.size() < 2 || !sys::placeThread(sys::currentThreadId(), {cpu})) {
            callerHeld_.store(false, std::memory_order_release);
            return false;
        }
        callerProcessor_.store(cpu, std::memory_order_relaxed);
        return true;
    }

    void releaseCaller(const std::vector<int> &saved) {
        sys::placeThread(sys::currentThreadId(), saved);
        callerHeld_.store(false, std::memory_order_release);
    }

    int workers() const { return started_.load(std::memory_order_acquire); }

    int parked() const {
        int n = 0;
        const int known = started_.load(std::memory_order_acquire);
        for (int i = 0; i < known; ++i)
            n += workers_[i]->asleep.load(std::memory_order_relaxed) != 0 ? 1 : 0;
        return n;
    }

private:
    static constexpr int kMaxWorkers = 256;
    // Wake-ups a woken worker passes on: two make a tree, seven helpers awake in three steps.
    static constexpr int kRelayFanOut = 2;

    // Starts up to `wanted` workers with `job` already in their mailbox; returns how many started.
    int start(int wanted, Job &job, Worker **out) {
        const std::lock_guard<std::mutex> lock(startMutex_);
        int made = 0;
        for (int known = started_.load(std::memory_order_relaxed); made < wanted && known < kMaxWorkers;
             ++known, ++made) {
            try {
                auto worker = std::make_unique<Worker>();
                worker->index = known;
                worker->mailbox.store(&job, std::memory_order_relaxed);
                std::thread([this, w = worker.get()] { loop(*w); }).detach();
                out[made] = workers_[known] = worker.release();
            } catch (const std::exception &) {
                break; // no thread (or no memory for one): the caller and the other workers do the parts
            }
            started_.store(known + 1, std::memory_order_release);
        }
        return made;
    }

    // Where worker `index` runs while the caller is on `caller`: the index-th of the pool's
    // processors other than the caller's, one worker each; -1 (any of them) for workers past those.
    int homeOf(int index, int caller) const {
        int k = index;
        for (const int cpu : processors_) {
            if (cpu == caller)
                continue;
            if (k-- == 0)
                return cpu;
        }
        return -1;
    }

    // Keeps `w` on its processor for the current caller's, unless it is placed there already.
    void place(Worker &w) {
        if (!spreads_)
            return;
        const int caller = callerProcessor_.load(std::memory_order_relaxed);
        if (w.placedFor.load(std::memory_order_relaxed) == caller ||
            w.placedFor.exchange(caller, std::memory_order_relaxed) == caller)
            return;
        const int tid = w.tid.load(std::memory_order_acquire);
        if (tid == 0) {
            w.placedFor.store(kUnplaced, std::memory_order_relaxed); // it places itself as it starts
            return;
        }
        const int home = homeOf(w.index, caller);
        sys::placeThread(tid, home >= 0 ? std::vector<int>{home} : processors_);
    }

    // A parked worker needs its futex word changed and a wake-up; an awake one sees its mailbox by
    // itself. Returns whether this call woke it: then it relays, and no other call wakes it.
    bool wake(Worker &w) {
        uint32_t parked = kParked;
        if (w.asleep.load(std::memory_order_seq_cst) != kParked ||
            !w.asleep.compare_exchange_strong(parked, kWaking, std::memory_order_seq_cst))
            return false;
        place(w); // before it runs: left to itself, the system may wake it beside its waker
        w.asleep.notify_one();
        return true;
    }

    // Run by a worker just woken, before it looks at its own mailbox: wakes up to kRelayFanOut
    // parked workers that hold a job, or any parked ones while a KeepAwake is alive. Every
    // worker woken relays in turn, so all that should run are woken within a few steps, none by
    // more than one waker, and the chain stops where no parked worker is wanted.
    void relay() {
        const bool all = awake_.load(std::memory_order_seq_cst) > 0;
        const int known = started_.load(std::memory_order_acquire);
        int woken = 0;
        for (int i = 0; i < known && woken < kRelayFanOut; ++i) {
            Worker &w = *workers_[i];
            if (!all && w.mailbox.load(std::memory_order_seq_cst) == nullptr)
                continue;
            woken += wake(w) ? 1 : 0;
        }
    }

    // Helpers still inside are on their last part, which the caller needs before it can go on:
    // wait for them awake (a sleeping caller would add its own wake-up), then asleep if one of them
    // was descheduled.
    void waitForHelpers(Job &job, int entered) {
        const auto allLeft = [&] { return job.left.load(std::memory_order_seq_cst) == entered; };
        const int64_t until = ticks() + ticksOf(ComputeThreads::kAwakeGap);
        if (waitAwake(allLeft, [&] { return until; }))
            return;
        sleepingCallers_.fetch_add(1, std::memory_order_seq_cst);
        for (;;) {
            const uint32_t seen = finished_.load(std::memory_order_seq_cst);
            if (allLeft())
                break;
            finished_.wait(seen, std::memory_order_seq_cst);
        }
        sleepingCallers_.fetch_sub(1, std::memory_order_relaxed);
    }

    // Until when an idle worker whose last region ended at `last` waits awake. While a prediction
    // runs, any region counts, not only the worker's own: a region that needs few helpers leaves
    // the others idle, and they must still be awake for the next one that needs them all, which
    // only wakes threads already awake when its share is small.
    int64_t awakeUntil(int64_t last) const {
        if (awake_.load(std::memory_order_relaxed) > 0)
            return std::max(last, lastRegion_.load(std::memory_order_relaxed)) +
                   ticksOf(ComputeThreads::kAwakeGap);
        return last + ticksOf(ComputeThreads::kIdleSpin);
    }

    // Parks until a caller fills the mailbox or a KeepAwake wakes the pool; once woken, passes
    // the wake-up on.
    void park(Worker &self) {
        self.asleep.store(kParked, std::memory_order_seq_cst);
        if (self.mailbox.load(std::memory_order_seq_cst) != nullptr) {
            // Filled before it could sleep: whoever filled it may still swap the word and count
            // on this worker to relay.
            if (self.asleep.exchange(0, std::memory_order_seq_cst) == kParked)
                return;
        } else {
            self.asleep.wait(kParked, std::memory_order_seq_cst);
            self.asleep.store(0, std::memory_order_seq_cst);
        }
        relay();
    }

    void loop(Worker &self) {
        omp_set_num_threads(1); // oneDNN inside a part stays on this thread
        self.tid.store(sys::currentThreadId(), std::memory_order_release);
        place(self);
        int64_t last = ticks();
        for (;;) {
            Job *job = self.mailbox.load(std::memory_order_acquire);
            if (job == nullptr) {
                const auto filled = [&] { return self.mailbox.load(std::memory_order_relaxed) != nullptr; };
                if (!waitAwake(filled, [&] { return awakeUntil(last); })) {
                    park(self);
                    last = ticks(); // woken without a job: a prediction is starting
                }
                continue;
            }
            if (!self.mailbox.compare_exchange_strong(job, &taken_, std::memory_order_acq_rel))
                continue; // taken back by a caller that did every part itself
            if (job->relayOnEntry.load(std::memory_order_relaxed) &&
                job->relayOnEntry.exchange(false, std::memory_order_relaxed))
                relay();
            job->work();
            self.mailbox.store(nullptr, std::memory_order_seq_cst);
            // The caller may return as soon as it sees this: `job` is not touched after it.
            job->left.fetch_add(1, std::memory_order_seq_cst);
            if (sleepingCallers_.load(std::memory_order_seq_cst) > 0) {
                finished_.fetch_add(1, std::memory_order_seq_cst);
                finished_.notify_all();
            }
            last = ticks();
        }
    }

    std::array<Worker *, kMaxWorkers> workers_{}; // the first started_ are set, each once
    std::atomic<int> started_{0};
    std::mutex startMutex_;
    Job taken_;                                      // marks a mailbox whose job its worker is running
    std::atomic<int> awake_{0};                      // KeepAwake scopes alive
    const std::vector<int> processors_ = sys::allowedProcessors(); // the process's, at the pool's start
    // Threads are placed only with processors to spare: on two, a held caller and a pinned worker
    // would leave any third busy thread, another program's, no processor but one of theirs.
    const bool spreads_ = processors_.size() > 2;
    std::atomic<int> callerProcessor_{-1}; // where the caller of the latest region or prediction runs
    std::atomic<bool> callerHeld_{false};  // a prediction's caller is held on callerProcessor_
    alignas(64) std::atomic<int64_t> lastRegion_{0}; // start of the latest region while awake_ > 0
    std::atomic<int> sleepingCallers_{0};            // callers parked on `finished_`
    std::atomic<uint32_t> finished_{0};              // bumped when a helper leaves while a caller sleeps
};

} // namespace

void ComputeThreads::run(int threads, int64_t parts, const std::function<void(int64_t)> &body,
                         Helpers which) {
    if (parts <= 0)
        return;
    const int helpers = static_cast<int>(std::min<int64_t>(std::max(threads, 1) - 1, parts - 1));
    Job job;
    job.body = &body;
    job.parts = parts;
    if (helpers <= 0 || runningParts) {
        job.work();
    } else {
        Pool::instance().run(helpers, job, which == Helpers::AwakeOnly);
    }
    if (job.error)
        std::rethrow_exception(job.error);
}

ComputeThreads::KeepAwake::KeepAwake() {
    if (width() <= 1 || runningParts)
        return;
    engaged_ = true;
    Pool &pool = Pool::instance();
    holdsCaller_ = pool.holdCaller(savedProcessors_);
    pool.keepAwake();
}

ComputeThreads::KeepAwake::~KeepAwake() {
    if (!engaged_)
        return;
    Pool &pool = Pool::instance();
    if (holdsCaller_)
        pool.releaseCaller(savedProcessors_);
    pool.letSleep();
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

ComputeThreads::Claim::Claim(int64_t work, Helpers helpers) {
    const int extra = runningParts ? 0 : wanted(work) - 1; // nested work stays on its thread
    if (extra <= 0)
        return;
    if (helpers == Helpers::AwakeOrParked)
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
