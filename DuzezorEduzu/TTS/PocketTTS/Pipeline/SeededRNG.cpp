#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/SeededRNG.h"

#include "DuzezorEduzu/TTS/Shared/SplitMix64.h"

#include <bit>

namespace DuzezorEduzu {

SeededRNG::SeededRNG(uint64_t seed) {
    SplitMix64 mixer(seed);
    for (auto &word : state)
        word = mixer.next();
}

uint64_t SeededRNG::next() {
    auto &s = state;
    const uint64_t result = std::rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

uint32_t SeededRNG::nextBounded(uint32_t bound) {
    uint64_t m = static_cast<uint64_t>(static_cast<uint32_t>(next())) * bound;
    if (static_cast<uint32_t>(m) < bound) {
        const uint32_t threshold = static_cast<uint32_t>(-bound) % bound;
        while (static_cast<uint32_t>(m) < threshold)
            m = static_cast<uint64_t>(static_cast<uint32_t>(next())) * bound;
    }
    return static_cast<uint32_t>(m >> 32);
}

float SeededRNG::nextUnitClosed() {
    return static_cast<float>(nextBounded((1u << 24) + 1)) * 0x1.0p-24f;
}

} // namespace DuzezorEduzu
