#pragma once
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform::dsp {

// Process-wide budget of threads for heavy work, and the pool that runs it, shared by every loaded
// model. A product claims extra threads only when it is large enough to pay for them and only as
// many as are free, so concurrent predictions together stay within the width.
class ComputeThreads {
public:
    // Work (multiply-adds) one extra thread must get before it is worth waking.
    static constexpr int64_t kWorkPerThread = int64_t{16} << 20;

    // Width of the budget; defaults to the machine's hardware threads. Values below 1 mean 1.
    static int width();
    static void setWidth(int threads);

    // Threads a product of `work` multiply-adds may use, with 1 when small or width 1.
    static int wanted(int64_t work);

    // Runs body(part) for every part in [0, parts): on the calling thread and up to threads - 1
    // threads of a pool shared by all models, each taking the next part in turn, so a thread the
    // system delays holds up only its current part. Idle pool threads sleep rather than spin,
    // which keeps a loaded machine usable. Returns when every part is done; rethrows the first
    // exception a part threw.
    static void run(int threads, int64_t parts, const std::function<void(int64_t part)> &body);
    // Wakes the pool's sleeping threads to wait awake for a moment (kWarmSpin): a prediction about
    // to run large products calls it first, so their wake-up overlaps its first steps instead of
    // delaying its first product.
    static constexpr std::chrono::milliseconds kWarmSpin{3};
    static void warmUp();

    // True on a thread running parts, where nested work must stay on that thread.
    static bool busy();

    // How many claims made on the calling thread wanted threads beyond itself, whether or not the
    // width had them free. A caller compares two readings to learn whether its work was large
    // enough to share out.
    static uint64_t helperClaimsOnThisThread();

    // Holds the threads it claimed (the calling thread always counts as one) until destroyed.
    class Claim {
    public:
        explicit Claim(int64_t work);
        ~Claim();
        Claim(const Claim &) = delete;
        Claim &operator=(const Claim &) = delete;
        int threads() const { return threads_; }

    private:
        int threads_ = 1;
    };
};

} // namespace platform::dsp
