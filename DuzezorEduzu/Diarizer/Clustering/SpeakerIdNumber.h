#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

// The number of a speaker id: an optional "+" or "-" and one or more decimal digits, nothing else,
// within the signed 64-bit range. Other ids have no number.
std::optional<std::int64_t> speakerIdNumber(std::string_view id);

} // namespace DuzezorEduzu
