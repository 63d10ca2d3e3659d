#pragma once
// Spoken e-mail addresses, URLs and domains to their written form: 'john at example dot com' gives
// 'john@example.com', 'w w w dot example dot org' gives 'www.example.org'. Letter case is kept.
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::itn::en::electronic {

std::optional<std::string> parse(std::string_view span);

// Never fails: words that cannot be part of a domain end it and are carried along as spoken.
std::string parse_domain_part_with_case(std::string_view text);

} // namespace lexaro::itn::en::electronic
