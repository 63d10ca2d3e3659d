#pragma once
// Spoken punctuation names to their marks: 'question mark' gives '?'.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lexaro::itn::en::punctuation {

// Spoken name and mark, searched in this order.
const std::vector<std::pair<std::string_view, std::string_view>> &PUNCTUATION();

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::itn::en::punctuation
