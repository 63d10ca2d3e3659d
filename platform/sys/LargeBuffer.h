#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

namespace platform::sys {

// Hints the kernel to back the whole 2 MiB pages inside [data, data + bytes) with huge pages. Large
// buffers that are filled once then fault a few hundred times instead of once per 4 KiB page.
void adviseHugePages(void *data, std::size_t bytes);

// Empty, with room for n elements; storage of 4 MiB or more gets the huge-page hint before it is
// touched. For a caller that appends every element itself, so nothing is zeroed first.
template <typename T> std::vector<T> largeReservedVector(std::size_t n) {
    std::vector<T> values;
    values.reserve(n);
    if (n * sizeof(T) >= (std::size_t{4} << 20))
        adviseHugePages(values.data(), n * sizeof(T));
    return values;
}

// n value-initialised elements, with the same hint.
template <typename T> std::vector<T> largeZeroedVector(std::size_t n) {
    std::vector<T> values = largeReservedVector<T>(n);
    values.resize(n);
    return values;
}

// Asks the kernel to fault in every page of [data, data + bytes) for writing in one call. Only a
// hint: a kernel without the call leaves the pages to fault one by one as they are written.
void prefaultForWriting(void *data, std::size_t bytes);

// Appends count elements to values, written by write(destination, first, n) for elements
// [first, first + n) a block at a time: for an array filled once as it is loaded, such as a table
// read from a file. From 4 MiB on, each block's fresh small pages are faulted in by one call just
// before it is written, so the kernel's zeroing is still in the caches when the values overwrite it
// (faulting the whole array first sends those zeros to memory and fetches them back). No huge-page
// hint: a virtual machine that hands free 2 MiB blocks back to its host (free page reporting) backs a
// fresh huge page again on its first touch, which costs several times the small pages' faults.
template <typename T, typename Write>
void appendInPrefaultedBlocks(std::vector<T> &values, std::size_t count, Write &&write) {
    constexpr std::size_t blockBytes = std::size_t{256} << 10; // well inside a core's L2
    constexpr std::size_t block = blockBytes / sizeof(T) > 0 ? blockBytes / sizeof(T) : 1;
    values.reserve(values.size() + count);
    const bool prefault = count * sizeof(T) >= (std::size_t{4} << 20);
    for (std::size_t first = 0; first < count; first += block) {
        const std::size_t n = std::min(block, count - first);
        const std::size_t end = values.size();
        if (prefault)
            prefaultForWriting(values.data() + end, n * sizeof(T));
        // Zeroing the block again costs little and brings it into this core's cache before the
        // writes: storage left uninitialised measured slower.
        values.resize(end + n);
        write(values.data() + end, first, n);
    }
}

// Storage for a large array filled once and kept, such as a model's weights: 64-byte aligned, and
// from kHugePageMinBytes on placed on 2 MiB boundaries with the huge-page hint. Filling fresh memory
// costs one page fault per 4 KiB page otherwise, which on a virtual machine takes longer than the
// filling itself. Freed with std::free. Throws std::bad_alloc.
void *allocateLargeBuffer(std::size_t bytes);

constexpr std::size_t kHugePageMinBytes = std::size_t{16} << 20;

// A std::vector allocator over allocateLargeBuffer whose resize leaves new elements uninitialised:
// for arrays read from a file straight into place, where zero-filling them first is a wasted pass.
template <typename T> struct LargeBufferAllocator {
    using value_type = T;

    LargeBufferAllocator() = default;
    template <typename U> LargeBufferAllocator(const LargeBufferAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) { return static_cast<T *>(allocateLargeBuffer(n * sizeof(T))); }
    void deallocate(T *p, std::size_t) noexcept { std::free(p); }

    template <typename U> void construct(U *p) { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U> bool operator==(const LargeBufferAllocator<U> &) const noexcept { return true; }
};

template <typename T> using LargeBufferVector = std::vector<T, LargeBufferAllocator<T>>;

} // namespace platform::sys
