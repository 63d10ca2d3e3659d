#include "platform/sys/LargeBuffer.h"

#include <sys/mman.h>

#include <cstdint>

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

} // namespace platform::sys
