#pragma once
// Spoken measures to figures and unit symbols: 'five kilometers' gives '5 km', 'five kilometers per
// hour' '5 km/h', 'three square meters' '3 m²'.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lexaro::itn::en::measure {

struct UnitMapping {
    std::string_view phrase; // with its leading blank, so it matches only after a word boundary
    std::string_view symbol;
};

// The spoken unit phrases in the order they are tried: longer phrases before their endings.
const UnitMapping (&get_unit_mappings())[90];
// A unit phrase without number: 'kilometers' or 'kilometer' gives 'km'.
std::optional<std::string_view> get_unit_symbol(std::string_view phrase);
// '[minus] number-words unit-phrase' (lower case) to the number text and the unit symbol.
std::optional<std::pair<std::string, std::string>> parse_number_and_unit(std::string_view text);

std::optional<std::string> parse(std::string_view span);

} // namespace lexaro::itn::en::measure
