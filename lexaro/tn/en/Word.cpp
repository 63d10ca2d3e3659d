#include "lexaro/tn/en/Word.h"

#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

#include <vector>

namespace lexaro::tn::en::word {

namespace {

std::string_view symbolWordOf(char32_t c) {
    switch (c) {
    case U'#':
        return "hash";
    case U'$':
        return "dollar";
    case U'%':
        return "percent";
    case U'&':
        return "and";
    case U'*':
        return "asterisk";
    case U'+':
        return "plus";
    case U'/':
        return "slash";
    case U'=':
        return "equal sign";
    case U'@':
        return "at";
    case U'^':
        return "circumflex";
    case U'\u20AC':
        return "euro";
    case U'_':
        return "underscore";
    case U'|':
        return "vertical bar";
    case U'~':
        return "tilde";
    case U'\u00A3':
        return "pound";
    case U'\u00A5':
        return "yen";
    case U'\u00A7':
        return "section";
    case U'\u00A9':
        return "copyright";
    case U'\u00AE':
        return "registered trademark";
    case U'\u00B0':
    case U'\u00BA':
        return "degree";
    case U'\u20A9':
        return "won";
    case U'\u2122':
        return "trademark";
    default:
        return {};
    }
}

bool isAsciiLetterChar(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view token = text::trim(span);
    if (token.empty() || text::splitWhitespace(token).size() != 1)
        return std::nullopt;
    if (text::equalsIgnoreAsciiCase(token, "and/or"))
        return std::nullopt;
    std::vector<std::string> pieces;
    bool symbol = false, letters = false, digits = false, lowerCase = false;
    for (std::size_t pos = 0; pos < token.size();) {
        const std::size_t start = pos;
        const char32_t c = text::nextCodePoint(token, pos);
        if (isAsciiLetterChar(c)) {
            while (pos < token.size() && isAsciiLetterChar(static_cast<unsigned char>(token[pos])))
                ++pos;
            const std::string_view run = token.substr(start, pos - start);
            for (char r : run)
                lowerCase = lowerCase || (r >= 'a' && r <= 'z');
            letters = true;
            pieces.emplace_back(run);
        } else if (c >= U'0' && c <= U'9') {
            while (pos < token.size() && token[pos] >= '0' && token[pos] <= '9')
                ++pos;
            digits = true;
            pieces.push_back(spell_digits(token.substr(start, pos - start)));
        } else if (const std::string_view word = symbolWordOf(c); !word.empty()) {
            symbol = true;
            pieces.emplace_back(word);
        } else {
            return std::nullopt;
        }
    }
    if (!symbol && !(letters && digits && lowerCase))
        return std::nullopt;
    std::string out;
    for (const std::string &piece : pieces) {
        if (!out.empty())
            out += ' ';
        out += piece;
    }
    if (out == token)
        return std::nullopt;
    return out;
}

} // namespace lexaro::tn::en::word
