#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

// A universally unique identifier as 16 bytes; `random()` makes a version-4 one.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();
    // Upper-case hexadecimal in the 8-4-4-4-12 form.
    std::string uuidString() const;
    // The 8-4-4-4-12 hexadecimal form in either case; nothing for any other text.
    static std::optional<UUID> parse(std::string_view text);

    friend bool operator==(const UUID &, const UUID &) = default;
};

} // namespace DuzezorEduzu
