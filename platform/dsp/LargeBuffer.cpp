#include "platform/dsp/LargeBuffer.h"

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace platform::dsp {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

} // namespace

void *allocateLargeBuffer(std::size_t bytes) {
    const bool huge = bytes >= kHugePageMinBytes;
    void *memory = nullptr;
    // The size is not rounded up: the tail short of a whole huge page keeps small pages, so the
    // resident size stays that of the data.
    if (::posix_memalign(&memory, huge ? kHugePage : 64, bytes == 0 ? 1 : bytes) != 0)
        throw std::bad_alloc();
    // Only advice: where the kernel offers no huge pages the memory works the same.
    if (huge)
        ::madvise(memory, bytes, MADV_HUGEPAGE);
    return memory;
}

} // namespace platform::dsp
