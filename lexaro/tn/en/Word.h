#pragma once
// Tokens that mix letters, digits and symbols, spelled out: 'iPhone12' gives 'iPhone one two', 'A&B'
// gives 'A and B'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::word {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::tn::en::word
