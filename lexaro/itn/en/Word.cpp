#include "lexaro/itn/en/Word.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"

#include <algorithm>

namespace lexaro::itn::en::word {

namespace {

bool isSingleAsciiLetter(std::string_view word) {
    return word.size() == 1 && ((word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z'));
}

bool isAsciiPunctuationMark(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    const auto words = text::splitWhitespace(span);
    if (words.size() >= 2 && std::all_of(words.begin(), words.end() - 1, isSingleAsciiLetter)) {
        if (const auto value = cardinal::words_to_number(words.back())) {
            std::string out;
            for (std::size_t k = 0; k + 1 < words.size(); ++k)
                out += words[k];
            return out + toDecimal(*value);
        }
    }
    if (span.size() > 1 && isAsciiPunctuationMark(span.back())) {
        const std::string_view number = span.substr(0, span.size() - 1);
        if (auto value = cardinal::parse_with_reading(number, cardinal::words_to_number))
            return *value + " " + span.back();
    }
    return std::nullopt;
}

} // namespace lexaro::itn::en::word
