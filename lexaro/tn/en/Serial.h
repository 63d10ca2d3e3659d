#pragma once
// Serial codes read piece by piece: letters as written, short numbers and round numbers as numbers,
// other digit runs digit by digit, symbols as words ('AB-12' gives 'AB-twelve', 'A123' 'A one two three').
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::serial {

std::optional<std::string> parse(std::string_view span);

// Appends the spoken pieces of one segment (no "-" or "/"); false for a character it cannot say.
bool render_segment(std::string_view segment, std::string &out);

} // namespace lexaro::tn::en::serial
