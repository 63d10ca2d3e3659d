#pragma once
// Written ordinals to words ('21st' gives 'twenty first') and cardinal words to ordinal words.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lexaro::tn::en {

// Replaces the last word: 'one hundred twenty one' gives 'one hundred twenty first', 'zero' 'zeroth'.
std::string cardinal_to_ordinal(std::string_view words);
std::string number_to_ordinal_words(std::int64_t n);

namespace ordinal {
std::optional<std::string> parse(std::string_view span);
} // namespace ordinal

} // namespace lexaro::tn::en
