#include "harkener-speech/LineText.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

namespace harkener {

namespace {

// Length of the well-formed UTF-8 sequence at p, or 0 when it is ill-formed; `bad` receives
// how many bytes make up the maximal ill-formed subpart to replace.
std::size_t sequenceLength(const unsigned char *p, std::size_t left, std::size_t &bad) {
    const unsigned char b0 = p[0];
    bad = 1;
    if (b0 < 0x80)
        return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= left)
            return 0;
        const unsigned char b = p[i];
        const unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        if (b < l || b > h)
            return 0;
        bad = i + 1;
    }
    return need;
}

// Decodes the valid UTF-8 code point at text[i] and its length.
char32_t decodeAt(std::string_view text, std::size_t i, std::size_t &length) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data() + i);
    std::size_t bad;
    length = sequenceLength(p, text.size() - i, bad);
    if (length == 0) {
        length = 1;
        return 0xFFFD;
    }
    char32_t c = length == 1 ? p[0] : p[0] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (p[k] & 0x3F);
    return c;
}

bool isHorizontalSpace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

std::string repairUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t bad;
        const std::size_t n = sequenceLength(p + i, bytes.size() - i, bad);
        if (n > 0) {
            out.append(bytes.data() + i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            i += bad;
        }
    }
    return out;
}

std::string_view trimHorizontal(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n;
        if (!isHorizontalSpace(decodeAt(text, begin, n)))
            break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t n;
        if (!isHorizontalSpace(decodeAt(text, start, n)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    if (count == 0)
        return {};
    UErrorCode status = U_ZERO_ERROR;
    UText *ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        utext_close(ut);
        return {};
    }
    it->setText(ut, status);
    int32_t boundary = it->first();
    std::size_t end = 0;
    for (std::size_t n = 0; n < count; ++n) {
        boundary = it->next();
        if (boundary == icu::BreakIterator::DONE) {
            end = text.size();
            break;
        }
        end = static_cast<std::size_t>(boundary); // UTF-8 UText indices are byte offsets
    }
    utext_close(ut);
    return std::string(text.substr(0, end));
}

} // namespace harkener
