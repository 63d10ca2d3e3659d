#pragma once
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <string>
#include <string_view>

// Small text steps the converter's passes share.
namespace DuzezorEduzu::LuxTtsG2pText {

// Every typographic apostrophe (U+2019) as the ASCII one.
std::string foldApostrophes(std::string_view word);
// Lower-cased with apostrophes folded.
std::string lowerFolded(std::string_view word);
bool endsWith(std::string_view text, std::string_view suffix);
// More than one character, unchanged by upper-casing.
bool isAllCaps(std::string_view word);
bool consistsOfLetters(std::string_view word);

} // namespace DuzezorEduzu::LuxTtsG2pText
