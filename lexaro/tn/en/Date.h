#pragma once
// Written dates to words: 'January 5, 2020' gives 'january fifth, twenty twenty', '13/01/2020' 'the
// thirteenth of january twenty twenty', '1990s' 'nineteen nineties', '1995' 'nineteen ninety five'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::date {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::tn::en::date
