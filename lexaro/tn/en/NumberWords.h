#pragma once
// Integers as English words: lower case, single blanks, no hyphens ('twenty one').
#include "lexaro/Int128.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lexaro::tn::en {

// 0 to 1999, one group without "and"; 0 is the empty text and 1500 is 'fifteen hundred'.
std::string chunk_to_words(std::uint32_t n);
// No "and"; negative numbers begin with "minus ".
std::string number_to_words(std::int64_t n);
// "and" after "hundred" in the last group; defined below 2x10^21.
std::string number_to_words_and(u128 n);
// Each ASCII digit as its word; every other character is skipped.
std::string spell_digits(std::string_view text);

} // namespace lexaro::tn::en
