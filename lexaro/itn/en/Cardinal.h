#pragma once
// Spoken English number words to a signed 128-bit integer, in the grammatical reading ('twenty one'
// is 21) and the aviation reading ('twenty one twenty' is 2120), and the cardinal rule over them.
#include "lexaro/Int128.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lexaro::itn::en::cardinal {

const std::unordered_map<std::string_view, std::int64_t> &ONES();
const std::unordered_map<std::string_view, std::int64_t> &TENS();
const std::unordered_map<std::string_view, i128> &SCALES();

using NumberReader = std::optional<i128> (*)(std::string_view text);

std::optional<i128> words_to_number(std::string_view text);
std::optional<i128> words_to_number_aviation(std::string_view text);
std::optional<i128> grammatical_words_to_number(const std::vector<std::string_view> &words);

// The cardinal rule: 'minus forty two' gives '-42'.
std::optional<std::string> parse_with_reading(std::string_view span, NumberReader reader);

// '0' to '9' for "o", "oh", "zero" and "one" to "nine"; the word is compared as given.
std::optional<char> single_digit_char(std::string_view word);

} // namespace lexaro::itn::en::cardinal
