#pragma once
#include "DuzezorEduzu/TTS/SSML/SSMLParsedTag.h"

#include <string_view>
#include <vector>

#include <unicode/unistr.h>

namespace DuzezorEduzu::SSMLTagParser {

// The phoneme, sub and say-as elements of the text that carry their required attribute, ordered
// by start, the last first; elements starting at the same place keep the order phoneme, sub, say-as.
std::vector<SSMLParsedTag> parse(std::string_view text);

// The same over a UTF-16 text, with start and end in UTF-16 offsets.
std::vector<SSMLParsedTag> parseUtf16(const icu::UnicodeString &text);

} // namespace DuzezorEduzu::SSMLTagParser
