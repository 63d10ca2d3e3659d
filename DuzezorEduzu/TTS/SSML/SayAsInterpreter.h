#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu::SayAsInterpreter {

// The words for `content` read as the SSML say-as kind `interpretAs` (characters, cardinal,
// ordinal, year, digits, date, time, telephone, fraction). A reading that does not apply gives the
// content back. Never fails.
std::string interpret(std::string_view content, std::string_view interpretAs,
                      const std::optional<std::string> &format = std::nullopt);

// The English spell-out of n ("one thousand two hundred thirty-four", "minus five"). Past the
// range the spell-out rules cover it gives digits.
std::string cardinalWords(int64_t n);
// "first" ... "nineteenth", then the cardinal words with an ordinal ending.
std::string ordinalWord(int64_t n);
std::string addOrdinalSuffix(const std::string &words, int64_t n);
// 1999 "nineteen ninety-nine", 2005 "two thousand five", 1900 "nineteen hundred".
std::string yearReading(int64_t n);

} // namespace DuzezorEduzu::SayAsInterpreter
