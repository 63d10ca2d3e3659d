#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace DuzezorEduzu {

// A universally unique identifier as 16 bytes; `random()` makes a version-4 one.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    // Upper-case hexadecimal in the 8-4-4-4-12 form.
    std::string uuidString() const;

    friend bool operator==(const UUID &, const UUID &) = default;
};

} // namespace DuzezorEduzu
