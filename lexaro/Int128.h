#pragma once
// 128-bit integers as the number rules use them: arithmetic wraps, so it is done unsigned and
// converted at the end; decimal text is read and written here because the standard library has no
// 128-bit conversions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro {

using i128 = __int128;
using u128 = unsigned __int128;

inline constexpr i128 kI128Max = static_cast<i128>(~u128{0} >> 1);

// Two's-complement conversion, defined for every value (unlike a signed overflow).
inline i128 wrapToSigned(u128 value) {
    return value <= static_cast<u128>(kI128Max) ? static_cast<i128>(value) : -static_cast<i128>(~value) - 1;
}

std::string toDecimal(u128 value);
std::string toDecimal(i128 value);

// ASCII digits only (at least one); none past `limit`.
std::optional<u128> parseDigits(std::string_view digits, u128 limit);
// ASCII digits, optionally after one sign character when `allowSign`; none outside the 64-bit range.
std::optional<std::int64_t> parseInt64(std::string_view text, bool allowSign);
// True for a non-empty run of ASCII digits.
bool isAsciiDigits(std::string_view text);

} // namespace lexaro
