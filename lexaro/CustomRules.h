#pragma once
// The process-wide list of the user's spoken-to-written rules. A rule matches a whole span,
// ignoring letter case and whitespace at the span's ends; forward normalisation does not use them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::custom_rules {

// Adds a rule, or replaces the written form of the rule with the same spoken key in place.
void add_rule(std::string_view spoken, std::string_view written);
// True when a rule was removed; the order of the others is kept.
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::custom_rules
