#pragma once
#include <cstddef>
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

} // namespace platform::sys
