#pragma once
#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Digits in Chinese text (dates, clock times, amounts, percentages, fractions, decimals, integers)
// rewritten as Chinese characters, so the Mandarin front end, which reads characters only, can say
// them. Fourteen pattern rewrites in a fixed order: the specific ones take their digits before the
// general integer rule sees them. Stateless; any thread.
namespace DuzezorEduzu::MandarinNumberNormalizer {

// The captures of one match: index 0 the whole match, index k group k ("" when it took no part).
using Transform = std::function<std::string(const std::vector<std::string> &captures)>;

// The text with every recognised number rewritten; never fails.
std::string normalize(std::string_view text);

// Every match of the pattern, from the left and none overlapping, replaced by its transform.
std::string apply(const TtsPattern &pattern, const Transform &transform, std::string_view text);

// The reading of a value; below zero it starts with "负".
std::string cardinal(int64_t value);
// A string of digits, optionally "." and more digits.
std::string decimal(std::string_view text);
// The cardinal reading when the text is a 64-bit integer in ASCII digits, else the text itself.
std::string intToHanzi(std::string_view text);
// Each digit (any script) read alone; "-" reads "负", "." reads "点", anything else is dropped.
std::string digitString(std::string_view text);
// One group of up to four digits, without its group unit; `isHighest` lets 10..19 start with "十".
std::string fourDigitChunk(int value, bool isHighest);

} // namespace DuzezorEduzu::MandarinNumberNormalizer
