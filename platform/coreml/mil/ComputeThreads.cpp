#include "platform/coreml/mil/ComputeThreads.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform::coreml::mil {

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

} // namespace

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
    const int extra = wanted(work) - 1;
    if (extra <= 0)
        return;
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

} // namespace platform::coreml::mil
