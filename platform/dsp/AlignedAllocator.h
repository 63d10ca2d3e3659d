#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace platform::dsp {

// Allocator for 64-byte aligned storage, so SIMD code and FFTW's aligned plans can use the memory.
template <typename T> struct AlignedAllocator {
    using value_type = T;
    static constexpr std::align_val_t alignment{64};

    AlignedAllocator() = default;
    template <typename U> AlignedAllocator(const AlignedAllocator<U> &) noexcept {}

    T *allocate(std::size_t n) { return static_cast<T *>(::operator new(n * sizeof(T), alignment)); }
    void deallocate(T *p, std::size_t) noexcept { ::operator delete(p, alignment); }

    template <typename U> bool operator==(const AlignedAllocator<U> &) const noexcept { return true; }
};

template <typename T> using AlignedVector = std::vector<T, AlignedAllocator<T>>;

} // namespace platform::dsp
