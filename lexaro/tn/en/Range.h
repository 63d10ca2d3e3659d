#pragma once
// Spans joined by "+", "x" or "-": '5-10 kg' gives 'five to ten kilograms', '1990-1995' 'nineteen
// ninety to nineteen ninety five', '2+3' 'two plus three'. The sides are read only through the other
// rules' parse functions.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::range {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::tn::en::range
