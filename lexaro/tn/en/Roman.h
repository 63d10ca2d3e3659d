#pragma once
// A word and a Roman numeral: 'Chapter IV' gives 'Chapter four', 'Louis XIV' 'Louis fourteenth'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::roman {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::tn::en::roman
