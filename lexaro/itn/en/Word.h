#pragma once
// Spelled letters before a spoken number ('A B twelve' gives 'AB12') and a spoken number carrying
// one punctuation mark ('minus three?' gives '-3 ?').
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::itn::en::word {

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::itn::en::word
