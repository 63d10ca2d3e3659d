#pragma once
// Written abbreviations to spoken words ('Dr.' gives 'doctor') and runs of initials merged ('U.S.A.'
// gives 'USA').
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lexaro::tn::en::whitelist {

const std::unordered_map<std::string_view, std::string_view> &WHITELIST();

std::optional<std::string> parse(std::string_view span);

// Capital initials separated by full stops or spaces, joined ('J. R. R.' gives 'JRR').
std::optional<std::string> merge_initials(std::string_view text);

} // namespace lexaro::tn::en::whitelist
