#pragma once
// Written telephone numbers read digit by digit in groups ('(555) 123-4567' gives 'five five five, one
// two three, four five six seven') and vanity numbers with whole numbers ('1-800-FLOWERS' gives 'one,
// eight hundred, FLOWERS').
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexaro::tn::en::telephone {

std::optional<std::string> parse(std::string_view span);

// Digit groups between separators; a "+" inside the number does not close a group.
std::vector<std::string> split_phone_groups(std::string_view text);
// The names of the group's ASCII digits, one blank apart; other characters are skipped.
std::string spell_digit_group(std::string_view group);

} // namespace lexaro::tn::en::telephone
