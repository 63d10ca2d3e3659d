#pragma once
// UTF-8 text helpers shared by the drivers and the rules. Whitespace is the Unicode White_Space
// property and lower case is the full Unicode mapping of the root locale, both through ICU.
#include <string>
#include <string_view>
#include <vector>

namespace lexaro::text {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no truncated sequence.
bool isValidUtf8(std::string_view bytes);

// Decodes the code point at `pos` and moves past it; a malformed byte reads as U+FFFD. A `pos` at or
// past the end throws std::out_of_range.
char32_t nextCodePoint(std::string_view s, std::size_t &pos);
// `bytes` with every invalid sequence (each maximal ill-formed part) replaced by U+FFFD.
std::string fromUtf8Lossy(std::string_view bytes);
// Byte offset where the code point ending at `end` starts; an `end` of 0 or past the text throws
// std::out_of_range.
std::size_t previousCodePointStart(std::string_view s, std::size_t end);

bool isWhiteSpace(char32_t c);
std::string_view trim(std::string_view s);
std::string_view trimEnd(std::string_view s);
// Words between runs of whitespace; never empty words.
std::vector<std::string_view> splitWhitespace(std::string_view s);
std::string join(const std::vector<std::string_view> &words, std::string_view separator);

std::string toLower(std::string_view s);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

} // namespace lexaro::text
