#include "lexaro/Text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <stdexcept>

namespace lexaro::text {

namespace {

constexpr std::size_t kIcuPieceLimit = std::size_t{1} << 30;

} // namespace

bool isValidUtf8(std::string_view bytes) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong below U+0800
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong below U+10000
            else if (lead == 0xF4)
                high = 0x8F; // above U+10FFFF
        } else {
            return false; // continuation byte, C0/C1 overlong lead, or F5..FF
        }
        if (n - i < length || p[i + 1] < low || p[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// ICU's macros index with 32 bits; they are given a window of one sequence's length, so positions past
// 2 GiB read right.
char32_t nextCodePoint(std::string_view s, std::size_t &pos) {
    // Past the end there is nothing to read: the length below would wrap and read beyond the text.
    if (pos >= s.size())
        throw std::out_of_range("nextCodePoint: pos " + std::to_string(pos) + " is past the text's " +
                                std::to_string(s.size()) + " bytes");
    const auto *p = reinterpret_cast<const uint8_t *>(s.data()) + pos;
    const auto length = static_cast<int32_t>(std::min<std::size_t>(s.size() - pos, U8_MAX_LENGTH));
    int32_t i = 0;
    UChar32 c = 0;
    U8_NEXT(p, i, length, c);
    pos += static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string fromUtf8Lossy(std::string_view bytes) {
    if (isValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const char32_t c = nextCodePoint(bytes, pos);
        uint8_t encoded[U8_MAX_LENGTH];
        int32_t length = 0;
        U8_APPEND_UNSAFE(encoded, length, static_cast<UChar32>(c));
        out.append(reinterpret_cast<const char *>(encoded), static_cast<std::size_t>(length));
    }
    return out;
}

std::size_t previousCodePointStart(std::string_view s, std::size_t end) {
    // No code point ends at the start, and none past the end: both would read outside the text.
    if (end == 0 || end > s.size())
        throw std::out_of_range("previousCodePointStart: end " + std::to_string(end) + " is not in 1.." +
                                std::to_string(s.size()));
    const std::size_t base = end - std::min<std::size_t>(end, U8_MAX_LENGTH);
    const auto *p = reinterpret_cast<const uint8_t *>(s.data()) + base;
    auto i = static_cast<int32_t>(end - base);
    UChar32 c = 0;
    U8_PREV(p, 0, i, c);
    (void)c;
    return base + static_cast<std::size_t>(i);
}

bool isWhiteSpace(char32_t c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trimEnd(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = previousCodePointStart(s, end);
        std::size_t at = start;
        if (!isWhiteSpace(nextCodePoint(s, at)))
            break;
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!isWhiteSpace(nextCodePoint(s, next)))
            break;
        begin = next;
    }
    return trimEnd(s.substr(begin));
}

std::vector<std::string_view> splitWhitespace(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, wordStart = 0;
    bool inWord = false;
    while (pos < s.size()) {
        const std::size_t at = pos;
        const bool space = isWhiteSpace(nextCodePoint(s, pos));
        if (space && inWord)
            words.push_back(s.substr(wordStart, at - wordStart));
        else if (!space && !inWord)
            wordStart = at;
        inWord = !space;
    }
    if (inWord)
        words.push_back(s.substr(wordStart));
    return words;
}

std::string join(const std::vector<std::string_view> &words, std::string_view separator) {
    std::string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0)
            out += separator;
        out += words[k];
    }
    return out;
}

std::string toLower(std::string_view s) {
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string out(s);
        for (char &c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    std::string out;
    icu::StringByteSink<std::string> sink(
        &out, static_cast<int32_t>(std::min<std::size_t>(s.size(), kIcuPieceLimit)));
    // ICU takes 32-bit lengths: a text past a gibibyte goes in pieces cut after whitespace, which no
    // lower-casing context reaches across (or at a character start where there is none).
    for (std::size_t begin = 0; begin < s.size();) {
        std::size_t end = s.size();
        if (end - begin > kIcuPieceLimit) {
            end = begin + kIcuPieceLimit;
            const std::size_t blank = s.find_last_of(" \t\n\v\f\r", end - 1);
            end = blank != std::string_view::npos && blank >= begin ? blank + 1
                                                                    : previousCodePointStart(s, end + 1);
        }
        UErrorCode status = U_ZERO_ERROR;
        icu::CaseMap::utf8ToLower("", 0,
                                  icu::StringPiece(s.data() + begin, static_cast<int32_t>(end - begin)), sink,
                                  nullptr, status);
        if (U_FAILURE(status))
            throw std::runtime_error("lower-casing failed");
        begin = end;
    }
    return out;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

} // namespace lexaro::text
