#pragma once
// Written decimals to words: '3.14' gives 'three point one four', '1.5 million' gives 'one point five
// million', '2.5 M' gives 'two point five M'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::decimal {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::tn::en::decimal
