#pragma once
// Spoken money to written amounts: 'five dollars and twenty five cents' gives '$5.25', 'two million
// yen' '¥2 million', 'one point five million dollars' '$1.5 million'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::itn::en::money {

std::optional<std::string> parse(std::string_view span);

// A phrase of dollars and cents whose cents are a hundred or more ('five dollars and one hundred cents',
// 'five dollars one hundred'). parse refuses it; a sentence keeps its words as spoken, since any part
// of it read alone would be another amount.
bool is_refused_amount(std::string_view span);

// Dollar words to an amount: 'twelve hundred' 1200, 'five fifty' 550, 'one thousand two hundred' 1200.
std::optional<std::int64_t> parse_money_number(std::string_view words);
// Digit words only ("o", "oh", "zero", "one" to "nine"), in order: 'five two' gives '52'.
std::optional<std::string> parse_decimal_digits(std::string_view words);

} // namespace lexaro::itn::en::money
