#pragma once
#include <cstdint>
#include <functional>

namespace platform::coreml::mil {

// Elements of a memory-bound pass one extra thread must get before it is worth waking.
constexpr int64_t kElementsPerThread = int64_t{1} << 15;

// Runs body(begin, end) over [0, count) in contiguous chunks, on the calling thread and as many
// helper threads of the shared compute budget as the work pays for (`cost` = relative work per
// item, 1 for a plain copy). Helpers sleep when idle and take chunks one at a time, so on a loaded
// machine a helper that starts late finds the work done instead of holding the caller up. Bodies
// must compute each item independently of the chunking (results then do not depend on the thread
// count) and should not throw.
void parallelRanges(int64_t count, int64_t cost, const std::function<void(int64_t, int64_t)> &body);

} // namespace platform::coreml::mil
