#pragma once
// Spoken dates written with digits: 'january fifth twenty twenty' gives 'january 5 2020', 'the fifth of
// january' '5 january', 'nineteen nineties' '1990s', 'first quarter of twenty twenty' 'Q1 2020'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::itn::en::date {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::itn::en::date
