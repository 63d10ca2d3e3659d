#pragma once
// Written fractions to words: '3/4' gives 'three quarters', '1 1/2' gives 'one and a half'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::fraction {

std::optional<std::string> parse(std::string_view span);
// Numerator "/" denominator; `allowAHalf` turns 1/2 into 'a half'.
std::optional<std::string> parse_simple(std::string_view text, bool allowAHalf);

} // namespace lexaro::tn::en::fraction
