#include "platform/sys/LargeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace platform::sys {

void adviseHugePages(void *data, std::size_t bytes) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(hugePage - 1);
    // Only a hint: a kernel without transparent huge pages refuses it and nothing changes.
    if (last > first)
        (void)::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

void prefaultForWriting(void *data, std::size_t bytes) {
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data) & ~(pageSize - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(data) + bytes;
    // Kernels before 5.14 refuse the call, and the first writes fault the pages in instead.
    if (bytes > 0)
        (void)::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
}

void *allocateLargeBuffer(std::size_t bytes) {
    constexpr std::size_t hugePage = std::size_t{2} << 20;
    const bool huge = bytes >= kHugePageMinBytes;
    void *memory = nullptr;
    // The size is not rounded up: the tail short of a whole huge page keeps small pages, so the
    // resident size stays that of the data.
    if (::posix_memalign(&memory, huge ? hugePage : 64, bytes == 0 ? 1 : bytes) != 0)
        throw std::bad_alloc();
    if (huge)
        adviseHugePages(memory, bytes);
    return memory;
}

} // namespace platform::sys
