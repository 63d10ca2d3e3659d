#pragma once
// Spoken decimals to figures: 'three point one four' gives '3.14', 'one point five million' gives
// '1.5 million'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::itn::en::decimal {

std::optional<std::string> parse(std::string_view span);
// Lower-case words holding "point".
std::optional<std::string> parse_point_decimal(std::string_view lower);

} // namespace lexaro::itn::en::decimal
