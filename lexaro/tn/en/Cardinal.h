#pragma once
// Written whole numbers to words: '1,234' gives 'one thousand two hundred and thirty four', '007'
// gives 'zero zero seven'.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en::cardinal {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::tn::en::cardinal
