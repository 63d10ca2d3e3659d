#pragma once
// Simple equations: '2+2=4' gives 'two plus two equals four', 'x = 5' 'x equals five'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::math {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::tn::en::math
