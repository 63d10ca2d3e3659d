#pragma once
// Written US street addresses: '42 W 5th Ave, Springfield, IL 62701' gives 'forty two West fifth Avenue,
// Springfield, Illinois six two seven zero one'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lexaro::tn::en::address {

using NameMap = std::unordered_map<std::string_view, std::string_view>;
// Looked up in ASCII lower case.
const NameMap &SUFFIX();
// Both looked up exactly as written.
const NameMap &DIRECTIONAL();
const NameMap &STATE();

std::optional<std::string> parse(std::string_view span);

// Spoken the way a year is, with "zero" for "oh" ('1905' gives 'nineteen zero five').
std::string read_house_number(std::uint32_t number);

} // namespace lexaro::tn::en::address
