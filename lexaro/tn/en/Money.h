#pragma once
// Written money to words: '$1,234.56' gives 'one thousand two hundred and thirty four dollars fifty six
// cents', '£1' 'one pound', '$5m' 'five million dollars', '$15/hr' 'fifteen dollars per hour'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::money {

std::optional<std::string> parse(std::string_view span);

// 'one hundred and five', 'one thousand and five', 'one thousand two hundred and thirty four'.
std::string amount_words(std::int64_t n);

} // namespace lexaro::tn::en::money
