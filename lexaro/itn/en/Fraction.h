#pragma once
// Spoken fractions to figures: 'three quarters' gives '3/4'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::itn::en::fraction {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::itn::en::fraction
