#pragma once
#include <cstdint>
#include <functional>

namespace platform::coreml::mil {

// Elements of a memory-bound pass one extra thread must get before it is worth handing a share.
// Besides the region's few microseconds, a share's values were mostly written by the caller and
// are read next by it, so they cross between the cores' caches twice: with less than this, a pass
// over values that fit in the caller's cache runs no faster, or slower, on several threads.
constexpr int64_t kElementsPerThread = int64_t{1} << 16;
// Elements a pass must have before it wakes parked threads (threads already awake take shares of
// any pass above kElementsPerThread): a parked thread starts tens of microseconds after its
// wake-up, and only then shares what the caller has left, so the caller alone must need a few
// times that (about 100 us of copying).
constexpr int64_t kElementsToWakeParked = int64_t{1} << 19;

// Runs body(begin, end) over [0, count) in contiguous chunks, on the calling thread and as many
// helper threads of the shared compute budget as the work pays for (`cost` = relative work per
// item, 1 for a plain copy). Helpers sleep when idle, are woken only for passes that pay for it,
// and take chunks one at a time, so on a loaded machine a helper that starts late finds the work
// done instead of holding the caller up. Bodies must compute each item independently of the
// chunking (results then do not depend on the thread count) and should not throw.
void parallelRanges(int64_t count, int64_t cost, const std::function<void(int64_t, int64_t)> &body);

} // namespace platform::coreml::mil
