#pragma once
#include "DuzezorEduzu/TTS/SSML/TtsPhoneticOverride.h"

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

struct SSMLProcessingResult {
    SSMLProcessingResult(std::string text, std::vector<TtsPhoneticOverride> phoneticOverrides)
        : text(std::move(text)), phoneticOverrides(std::move(phoneticOverrides)) {}

    std::string text;
    // Ascending by word index.
    std::vector<TtsPhoneticOverride> phoneticOverrides;
};

namespace SSMLProcessor {

// Replaces each phoneme element by its content, each sub by its alias and each say-as by its
// words. No markup is left to be spoken: in a text that holds speech markup (any SSML element, or an
// opening "<speak" or "<?xml") every other tag (speak, break, prosody, an element without its
// required attribute...) is dropped with its content kept, comments and declarations go, and
// entities are decoded. A text without such markup ("3 < 5") keeps its angle brackets. Each phoneme element gives an override whose word index counts the words
// before it in the returned text, with the stretch of that text its content fills.
SSMLProcessingResult process(std::string_view text);

// Words that end before the byte offset `index` of the text; a word running up to it is not counted.
std::size_t countWordsBeforeIndex(std::string_view text, std::size_t index);

// The ph value trimmed of spaces and tabs and cut at spaces; one empty token for an empty value.
std::vector<std::string> tokenizePhonemes(std::string_view ph);

// Apostrophe-like characters that belong to words (U+2019 does not).
const std::set<std::string> &phoneticApostropheCharacters();

} // namespace SSMLProcessor

// True when any scalar of the character (UTF-8) has the Emoji or Emoji_Presentation property.
bool isEmoji(std::string_view character);

} // namespace DuzezorEduzu
