#pragma once
// Spoken digit strings to written numbers: telephone numbers ('five five five one two three four'
// gives '555-1234'), dotted addresses ('one nine two dot one six eight dot zero dot one'), identity
// numbers after "ssn", and product codes of letters and numbers ('r t x forty ninety' gives 'RTX 4090').
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::itn::en::telephone {

std::optional<std::string> parse(std::string_view span);

// Lower-case, trimmed text in; the grouped number, after "+code " when it begins with "plus ".
std::optional<std::string> parse_phone_number(std::string_view text);
// Digit words, "double", "triple" and number words to a digit string; none when it would be empty.
std::optional<std::string> parse_digit_sequence_with_double(std::string_view text);

std::optional<char> word_to_digit(std::string_view word);
bool is_teen_word(std::string_view word);
bool is_tens_word(std::string_view word);
bool should_uppercase_abbrev(std::string_view letters);

} // namespace lexaro::itn::en::telephone
