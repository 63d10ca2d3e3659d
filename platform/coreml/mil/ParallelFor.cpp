#include "platform/coreml/mil/ParallelFor.h"

#include "platform/dsp/ComputeThreads.h"

#include <algorithm>
#include <limits>

namespace platform::coreml::mil {

using platform::dsp::ComputeThreads;

void parallelRanges(int64_t count, int64_t cost, const std::function<void(int64_t, int64_t)> &body) {
    if (count <= 0)
        return;
    cost = std::max<int64_t>(cost, 1);
    const int64_t passes = count > std::numeric_limits<int64_t>::max() / 1024 / cost ? count : count * cost;
    if (passes < 2 * kElementsPerThread || ComputeThreads::busy()) {
        body(0, count);
        return;
    }
    // The budget counts multiply-adds; scale element passes into the same unit.
    constexpr int64_t scale = ComputeThreads::kWorkPerThread / kElementsPerThread;
    const int64_t work = passes > std::numeric_limits<int64_t>::max() / scale
                             ? std::numeric_limits<int64_t>::max()
                             : passes * scale;
    const ComputeThreads::Helpers helpers = passes >= kElementsToWakeParked
                                                ? ComputeThreads::Helpers::AwakeOrParked
                                                : ComputeThreads::Helpers::AwakeOnly;
    const ComputeThreads::Claim claim(work, helpers);
    const int threads = claim.threads();
    if (threads <= 1) {
        body(0, count);
        return;
    }
    // On the shared pool, whose idle threads sleep: OpenMP's spinning workers would take the
    // processors the matrix products need next. A few parts per thread, taken in turn, let the
    // others finish the work of a thread the system delays.
    const int64_t parts = std::min<int64_t>(count, int64_t{threads} * 4);
    ComputeThreads::run(
        threads, parts,
        [&](int64_t t) {
            const int64_t begin = count / parts * t + std::min(t, count % parts);
            const int64_t end = begin + count / parts + (t < count % parts ? 1 : 0);
            if (begin < end)
                body(begin, end);
        },
        helpers);
}

} // namespace platform::coreml::mil
