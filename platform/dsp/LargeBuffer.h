#pragma once
#include <cstddef>

namespace platform::dsp {

// Storage for a large array filled once and kept, such as a model's weights: 64-byte aligned, and
// from kHugePageMinBytes on placed on 2 MB boundaries and offered to the kernel for huge pages.
// Filling fresh memory costs one page fault per 4 kB page otherwise, which on a virtual machine
// takes longer than the filling itself. Freed with std::free. Throws std::bad_alloc.
void *allocateLargeBuffer(std::size_t bytes);

constexpr std::size_t kHugePageMinBytes = std::size_t{16} << 20;

} // namespace platform::dsp
