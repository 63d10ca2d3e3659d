#include "lexaro/tn/en/Serial.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

#include <algorithm>

namespace lexaro::tn::en::serial {

namespace {

std::string_view serialSymbolWord(char32_t c) {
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
    case U'\u20A9':
        return "won";
    case U'+':
        return "plus";
    case U'=':
        return "equals";
    case U'@':
        return "at";
    case U'\u00A3':
        return "pound";
    case U'\u00A5':
        return "yen";
    case U'\u20AC':
        return "euro";
    default:
        return {};
    }
}

bool isSerialLetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

bool isSerialDigit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

void appendSerialPiece(std::string &out, std::string_view piece) {
    if (!out.empty() && out.back() != '-' && out.back() != '/')
        out += ' ';
    out += piece;
}

std::string readDigitRun(std::string_view run, bool segmentHasLetters) {
    const bool leadingZero = run.front() == '0';
    bool asNumber = false;
    if (!segmentHasLetters)
        asNumber = !leadingZero && run.size() <= 4;
    else if (!leadingZero)
        asNumber =
            run.size() <= 2 || std::all_of(run.begin() + 1, run.end(), [](char c) { return c == '0'; });
    if (asNumber)
        if (const auto value = parseInt64(run, false))
            return number_to_words(*value);
    return spell_digits(run);
}

} // namespace

bool render_segment(std::string_view segment, std::string &out) {
    const bool hasLetters =
        std::any_of(segment.begin(), segment.end(), [](char c) { return isSerialLetter(c); });
    for (std::size_t pos = 0; pos < segment.size();) {
        const std::size_t start = pos;
        const char32_t c = text::nextCodePoint(segment, pos);
        if (isSerialLetter(c)) {
            while (pos < segment.size() && isSerialLetter(static_cast<unsigned char>(segment[pos])))
                ++pos;
            appendSerialPiece(out, segment.substr(start, pos - start));
        } else if (isSerialDigit(c)) {
            while (pos < segment.size() && isSerialDigit(static_cast<unsigned char>(segment[pos])))
                ++pos;
            appendSerialPiece(out, readDigitRun(segment.substr(start, pos - start), hasLetters));
        } else if (const std::string_view word = serialSymbolWord(c); !word.empty()) {
            appendSerialPiece(out, word);
        } else {
            return false;
        }
    }
    return true;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = text::trim(span);
    if (text.empty())
        return std::nullopt;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = text::nextCodePoint(text, pos);
        if (!isSerialLetter(c) && !isSerialDigit(c) && c != U'-' && c != U'/' && serialSymbolWord(c).empty())
            return std::nullopt;
    }
    if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // Capitals and a final 0, 1 or 2 ('A1', 'ABC0') are left to the readings that know them.
    if (text.size() >= 2 && (text.back() == '0' || text.back() == '1' || text.back() == '2') &&
        std::all_of(text.begin(), text.end() - 1, [](char c) { return c >= 'A' && c <= 'Z'; }))
        return std::nullopt;
    const std::size_t slash = text.find('/');
    if (slash != std::string_view::npos && slash > 0) {
        const std::string_view before = text.substr(0, slash);
        const std::string_view after = text.substr(slash + 1);
        if (isAsciiDigits(before) && after.size() == 1 &&
            isSerialLetter(static_cast<unsigned char>(after[0]))) {
            const auto value = parseInt64(before, false);
            if (!value)
                return std::nullopt;
            const char letter = after[0] >= 'a' ? static_cast<char>(after[0] - 'a' + 'A') : after[0];
            return number_to_words(*value) + " per " + letter;
        }
    }
    std::string out;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= text.size(); ++k) {
        if (k < text.size() && text[k] != '-' && text[k] != '/')
            continue;
        if (!render_segment(text.substr(start, k - start), out))
            return std::nullopt;
        if (k < text.size())
            out += text[k];
        start = k + 1;
    }
    return out;
}

} // namespace lexaro::tn::en::serial
