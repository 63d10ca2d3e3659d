#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace platform::dsp {

// Process-wide budget of threads for heavy work, and the pool that runs it, shared by every loaded
// model. A product claims extra threads only when it is large enough to pay for them and only as
// many as are free, so concurrent predictions together stay within the width.
class ComputeThreads {
public:
    // Work (multiply-adds) one extra thread must get before it is worth waking: about 80 us of a
    // product's kernel, many times what handing it to a waiting thread costs. Twice this is above
    // a decoder step's products, which stay on their caller.
    static constexpr int64_t kWorkPerThread = int64_t{4} << 20;

    // Width of the budget; defaults to the machine's hardware threads. Values below 1 mean 1.
    static int width();
    static void setWidth(int threads);

    // Threads a product of `work` multiply-adds may use, with 1 when small or width 1.
    static int wanted(int64_t work);

    // Which idle pool threads a region may hand parts to. Waking a parked thread costs the waker
    // several microseconds and the woken thread tens more before it starts, so work the caller
    // finishes sooner than that goes only to threads already awake (none: the caller alone). Such
    // a region inside a prediction still has parked threads woken for the regions after it, by a
    // helper on its way in (or by the caller when no thread is awake).
    enum class Helpers { AwakeOrParked, AwakeOnly };

    // Runs body(part) for every part in [0, parts): on the calling thread and up to threads - 1
    // threads of a pool shared by all models, each taking the next part in turn, so a thread the
    // system delays holds up only its current part. Idle pool threads sleep rather than spin,
    // which keeps a loaded machine usable. Returns when every part is done; rethrows the first
    // exception a part threw.
    static void run(int threads, int64_t parts, const std::function<void(int64_t part)> &body,
                    Helpers helpers = Helpers::AwakeOrParked);
    // While one is alive, idle pool threads wait awake for the next parallel region (up to
    // kAwakeGap after the pool's last one) instead of parking after kIdleSpin: a prediction runs its
    // regions microseconds apart, and a parked thread costs every region a wake-up, longer still
    // on a core the system has let fall asleep. Creating one also wakes parked threads, so their
    // wake-up overlaps the prediction's first steps. With none alive, the pool parks within
    // kIdleSpin of its last region and uses no processor between predictions. The caller wakes one
    // parked thread at most; each thread woken wakes the next ones, so the wake-ups, each a
    // system call of several microseconds, are not all paid on the caller's way.
    // With more than two processors, each pool thread keeps to a processor of its own, off the
    // caller's, and the first KeepAwake alive holds its caller on the processor it started on until
    // it ends (then gives the caller back the processors it had): left to itself, a system that
    // packs work on few processors wakes threads beside each other, and each waits its turn while
    // other processors idle. Threads the caller starts meanwhile inherit that one processor.
    static constexpr std::chrono::microseconds kIdleSpin{30};
    static constexpr std::chrono::milliseconds kAwakeGap{1};
    class KeepAwake {
    public:
        KeepAwake();
        ~KeepAwake();
        KeepAwake(const KeepAwake &) = delete;
        KeepAwake &operator=(const KeepAwake &) = delete;

    private:
        bool engaged_ = false;
        bool holdsCaller_ = false;
        std::vector<int> savedProcessors_; // the caller's own, given back at the end
    };

    // Pool threads started so far, and how many of them are parked: asleep until a region or a
    // KeepAwake wakes them, or woken and not yet running again.
    static int poolThreads();
    static int parkedThreads();

    // True on a thread running parts, where nested work must stay on that thread.
    static bool busy();

    // How many claims made on the calling thread wanted threads beyond itself, whether or not the
    // width had them free, leaving out claims for work only threads already awake take. A caller
    // compares two readings to learn whether its work was large enough to wake the pool for.
    static uint64_t helperClaimsOnThisThread();

    // Holds the threads it claimed (the calling thread always counts as one) until destroyed.
    // `helpers` tells the region's kind, as passed to run().
    class Claim {
    public:
        explicit Claim(int64_t work, Helpers helpers = Helpers::AwakeOrParked);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        int threads() const { return threads_; }

    private:
        int threads_ = 1;
    };
};

} // namespace platform::dsp
