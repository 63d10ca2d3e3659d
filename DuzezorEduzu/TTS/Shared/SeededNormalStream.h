#pragma once
#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <cstddef>
#include <cstdint>

namespace DuzezorEduzu {

// Standard normal values from a 64-bit seed, drawn straight from SplitMix64: 24-bit uniforms in
// (0, 1] and Box-Muller pairs in single precision, each pair giving its cosine value, then its sine.
// Seed 0 would be a weak start, so it runs as the generator's increment instead.
class SeededNormalStream {
public:
    static constexpr uint64_t gamma = 0x9E3779B97F4A7C15ULL;

    explicit SeededNormalStream(uint64_t seed) : generator(seed == 0 ? gamma : seed) {}

    // The top 24 bits of the next draw, plus one, times 2^-24: never 0, so the logarithm is finite.
    float uniform() { return static_cast<float>((generator.next() >> 40) + 1) * 0x1.0p-24f; }

    float next() {
        if (hasSine) {
            hasSine = false;
            return sine;
        }
        float cosine;
        nextPair(cosine, sine);
        hasSine = true;
        return cosine;
    }

    // The next `count` values, in stream order.
    void fill(float *values, std::size_t count);

private:
    void nextPair(float &cosine, float &sine);

    SplitMix64 generator;
    float sine = 0.0f;
    bool hasSine = false;
};

} // namespace DuzezorEduzu
