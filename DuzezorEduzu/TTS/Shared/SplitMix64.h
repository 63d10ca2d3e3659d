#pragma once
#include <cstdint>

namespace DuzezorEduzu {

// The published SplitMix64 generator over one 64-bit state. Every synthesis family draws its
// sampling decisions and noise from it, directly or to seed a larger generator.
struct SplitMix64 {
    uint64_t state = 0;

    SplitMix64() = default;
    explicit SplitMix64(uint64_t seed) : state(seed) {}

    uint64_t next() {
        state += 0x9E3779B97F4A7C15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // The top 53 bits of a draw as a double in [0, 1).
    static double uniform53(uint64_t z) { return static_cast<double>(z >> 11) * 0x1.0p-53; }
    double uniform53() { return uniform53(next()); }
};

} // namespace DuzezorEduzu
