#pragma once
#include <bit>
#include <cstdint>
#include <vector>

namespace testsupport {

// Bit patterns, so that results compare bit for bit and a NaN compares equal to itself.
inline std::vector<uint32_t> floatBits(const std::vector<float> &values) {
    std::vector<uint32_t> bits;
    bits.reserve(values.size());
    for (float value : values)
        bits.push_back(std::bit_cast<uint32_t>(value));
    return bits;
}

} // namespace testsupport
