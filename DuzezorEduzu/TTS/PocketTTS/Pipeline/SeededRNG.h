#pragma once
#include <array>
#include <cstdint>

namespace DuzezorEduzu {

// PocketTTS's noise generator: xoshiro256** whose four state words are the first four SplitMix64
// outputs for the seed, so a seed reproduces the same audio.
struct SeededRNG {
    std::array<uint64_t, 4> state{};

    explicit SeededRNG(uint64_t seed);

    uint64_t next();

    // An integer in [0, bound) without modulo bias (multiply and reject on the low 32 bits).
    uint32_t nextBounded(uint32_t bound);
    // A bounded draw over 2^24 + 1 values scaled by 2^-24: a float in the closed [0, 1].
    float nextUnitClosed();
};

} // namespace DuzezorEduzu
