#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxPunctuation.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <unicode/uchar.h>

namespace DuzezorEduzu::ChatterboxPunctuation {

namespace {

// A lone scalar answers by its Lowercase property; a longer character is lower case when lower-casing
// leaves it alone and upper-casing changes it.
bool chatterboxIsLowercase(std::string_view character) {
    const auto scalars = UnicodeUtf8::scalars(character);
    if (scalars.size() == 1)
        return u_hasBinaryProperty(static_cast<UChar32>(scalars[0]), UCHAR_LOWERCASE);
    return UnicodeUtf8::lowercased(character) == character && UnicodeUtf8::uppercased(character) != character;
}

} // namespace

std::string capitalizingFirstCharacter(std::string_view text) {
    if (text.empty())
        return {};
    UnicodeUtf8::CharacterCursor cursor(text);
    const std::string_view first = cursor.peek();
    if (!chatterboxIsLowercase(first))
        return std::string(text);
    return UnicodeUtf8::uppercased(first) + std::string(text.substr(first.size()));
}

std::string collapsingWhiteSpace(std::string_view text) {
    std::string result;
    std::size_t partStart = 0;
    bool inPart = false;
    for (UnicodeUtf8::CharacterCursor cursor(text); !cursor.atEnd(); cursor.advance()) {
        const std::string_view character = cursor.peek();
        const bool space = UnicodeUtf8::isWhiteSpace(character);
        if (space && inPart) {
            if (!result.empty())
                result += ' ';
            result.append(text.substr(partStart, cursor.offset() - partStart));
            inPart = false;
        } else if (!space && !inPart) {
            partStart = cursor.offset();
            inPart = true;
        }
    }
    if (inPart) {
        if (!result.empty())
            result += ' ';
        result.append(text.substr(partStart));
    }
    return result;
}

std::string replacingEach(std::string text,
                          const std::vector<std::pair<std::string_view, std::string_view>> &pairs) {
    for (const auto &[from, to] : pairs) {
        std::string out;
        std::size_t start = 0;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
            out.append(text, start, at - start).append(to);
            start = at + from.size();
        }
        if (start == 0)
            continue;
        out.append(text, start, std::string::npos);
        text = std::move(out);
    }
    return text;
}

std::string_view trimmingTrailingSpaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

std::string cleanedUp(std::string_view text,
                      const std::vector<std::pair<std::string_view, std::string_view>> &replacements) {
    return std::string(trimmingTrailingSpaces(
        replacingEach(collapsingWhiteSpace(capitalizingFirstCharacter(text)), replacements)));
}

bool endsWithOneOf(std::string_view text, const std::vector<std::string_view> &characters) {
    const std::string_view last = UnicodeUtf8::lastCharacter(text);
    return std::find(characters.begin(), characters.end(), last) != characters.end();
}

} // namespace DuzezorEduzu::ChatterboxPunctuation
