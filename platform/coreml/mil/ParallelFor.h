#pragma once
#include "platform/coreml/mil/Broadcast.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::coreml::mil {

// Elements of a memory-bound pass one extra thread must get before it is worth waking.
constexpr int64_t kElementsPerThread = int64_t{1} << 16;

// Runs body(begin, end) over [0, count) in contiguous chunks, on the calling thread and as many
// helper threads of the shared compute budget as the work pays for (`cost` = relative work per
// item, 1 for a plain copy). Helpers sleep when idle and take chunks one at a time, so on a loaded
// machine a helper that starts late finds the work done instead of holding the caller up. Bodies
// must compute each item independently of the chunking (results then do not depend on the thread
// count) and should not throw.
void parallelRanges(int64_t count, int64_t cost, const std::function<void(int64_t, int64_t)> &body);

// Calls run(outOffset, operandOffsets, length) for the innermost runs covering output elements
// [begin, end) of a broadcast plan; operand k's element j of the run is at
// operandOffsets[k] + j * plan.strides[k].back().
template <typename Run> void forEachRunIn(const BroadcastPlan &plan, int64_t begin, int64_t end, Run &&run) {
    const std::size_t rank = plan.dims.size();
    const std::size_t n = plan.strides.size();
    if (begin >= end)
        return;
    std::vector<int64_t> index(rank, 0), offsets(n, 0);
    int64_t rest = begin;
    for (std::size_t d = rank; d-- > 0;) {
        index[d] = rest % plan.dims[d];
        rest /= plan.dims[d];
        for (std::size_t k = 0; k < n; ++k)
            offsets[k] += index[d] * plan.strides[k][d];
    }
    const std::size_t last = rank - 1;
    int64_t pos = begin;
    while (pos < end) {
        const int64_t length = std::min(plan.dims[last] - index[last], end - pos);
        run(pos, offsets.data(), length);
        pos += length;
        if (pos >= end)
            break;
        // Back to the start of the row, then carry into the outer dimensions.
        for (std::size_t k = 0; k < n; ++k)
            offsets[k] -= index[last] * plan.strides[k][last];
        index[last] = 0;
        for (std::size_t d = last; d-- > 0;) {
            ++index[d];
            for (std::size_t k = 0; k < n; ++k)
                offsets[k] += plan.strides[k][d];
            if (index[d] < plan.dims[d])
                break;
            for (std::size_t k = 0; k < n; ++k)
                offsets[k] -= plan.strides[k][d] * plan.dims[d];
            index[d] = 0;
        }
    }
}

} // namespace platform::coreml::mil
