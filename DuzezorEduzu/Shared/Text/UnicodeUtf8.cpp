#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include "platform/text/CharacterBreaks.h"
#include "platform/text/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace DuzezorEduzu::UnicodeUtf8 {

namespace UT = ::platform::text::UnicodeText;

namespace {

bool utf8IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Without a carriage return, every scalar of a text of inert scalars is a character of its own:
// nothing there extends, joins or prepends. Gives the number of scalars of such a text, or npos.
std::size_t simpleCharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t offset = 0; offset < text.size(); ++count) {
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            if (byte == '\r')
                return std::string_view::npos;
            ++offset;
            continue;
        }
        const char32_t c = nextScalar(text, offset);
        if (!isInertScalar(c))
            return std::string_view::npos;
    }
    return count;
}

// Start of the scalar that ends at `end` (a byte offset past a scalar's last byte).
std::size_t previousScalarStart(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
        --start;
    return start;
}

// Byte offsets of the character boundaries, 0 and the length included, found by ICU.
std::vector<std::size_t> utf8CharacterBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds;
    icu::BreakIterator *it = platform::text::characterBreaks();
    UErrorCode status = U_ZERO_ERROR;
    UText *ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (it && U_SUCCESS(status))
        it->setText(ut, status);
    if (!it || U_FAILURE(status)) { // no break data: fall back to scalars
        utext_close(ut);
        for (std::size_t offset = 0; offset < text.size(); nextScalar(text, offset))
            bounds.push_back(offset);
        bounds.push_back(text.size());
        return bounds;
    }
    // UText over UTF-8 reports native indices, so these are byte offsets.
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
        bounds.push_back(static_cast<std::size_t>(b));
    utext_close(ut);
    if (bounds.empty())
        bounds.push_back(0);
    return bounds;
}

const icu::Normalizer2 *utf8NfcInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? normalizer : nullptr;
}

std::string normalizedUtf8(std::string_view text, icu::UnicodeString (*form)(const icu::UnicodeString &)) {
    if (utf8IsAscii(text))
        return std::string(text);
    return UT::toUtf8(form(UT::fromUtf8(text)));
}

} // namespace

char32_t nextMultiByteScalar(std::string_view text, std::size_t &offset) {
    if (offset >= text.size())
        throw std::out_of_range("nextScalar: offset " + std::to_string(offset) + " is not inside a text of " +
                                std::to_string(text.size()) + " bytes");
    // A scalar takes at most four bytes: reading from the offset keeps the 32-bit positions the macro
    // works in small, whatever the text's length.
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(text.data() + offset, i, static_cast<int32_t>(std::min<std::size_t>(text.size() - offset, 4)), c);
    offset += static_cast<std::size_t>(i);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::string replacingInvalidUtf8(std::string_view bytes) {
    if (platform::text::UnicodeText::isValidUtf8(bytes))
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    forEachScalar(bytes, [&](char32_t c) { appendScalar(out, c); });
    return out;
}

std::u32string scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    forEachScalar(text, [&](char32_t c) { out.push_back(c); });
    return out;
}

void appendMultiByteScalar(std::string &out, char32_t scalar) {
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t *>(buffer), length, 4, static_cast<UChar32>(scalar), error);
    if (error) {
        appendScalar(out, U'\uFFFD');
        return;
    }
    out.append(buffer, static_cast<std::size_t>(length));
}

std::string fromScalars(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars)
        appendScalar(out, c);
    return out;
}

char32_t firstScalar(std::string_view text) {
    if (text.empty())
        return 0;
    std::size_t offset = 0;
    return nextScalar(text, offset);
}

char32_t lastScalar(std::string_view text) {
    if (text.empty())
        return 0;
    int32_t i = static_cast<int32_t>(text.size());
    UChar32 c;
    U8_PREV(text.data(), 0, i, c);
    return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> out;
    if (const std::size_t count = simpleCharacterCount(text); count != std::string_view::npos) {
        out.reserve(count);
        for (std::size_t offset = 0; offset < text.size();) {
            const std::size_t start = offset;
            nextScalar(text, offset);
            out.push_back(text.substr(start, offset - start));
        }
        return out;
    }
    const std::vector<std::size_t> bounds = utf8CharacterBoundaries(text);
    out.reserve(bounds.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i)
        out.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return out;
}

std::size_t characterCount(std::string_view text) {
    if (const std::size_t count = simpleCharacterCount(text); count != std::string_view::npos)
        return count;
    return utf8CharacterBoundaries(text).size() - 1;
}

std::string_view droppingLastCharacters(std::string_view text, std::size_t n) {
    if (simpleCharacterCount(text) != std::string_view::npos) {
        std::size_t end = text.size();
        for (; n > 0 && end > 0; --n)
            end = previousScalarStart(text, end);
        return n > 0 ? std::string_view() : text.substr(0, end);
    }
    const std::vector<std::size_t> bounds = utf8CharacterBoundaries(text);
    const std::size_t count = bounds.size() - 1;
    if (n >= count)
        return {};
    return text.substr(0, bounds[count - n]);
}

std::string_view lastCharacter(std::string_view text) {
    if (text.empty())
        return {};
    if (simpleCharacterCount(text) != std::string_view::npos)
        return text.substr(previousScalarStart(text, text.size()));
    const std::vector<std::size_t> bounds = utf8CharacterBoundaries(text);
    return text.substr(bounds[bounds.size() - 2]);
}

CharacterCursor::CharacterCursor(std::string_view text) : text_(text) {
    if (simpleCharacterCount(text) == std::string_view::npos)
        bounds_ = utf8CharacterBoundaries(text);
    findEnd();
}

void CharacterCursor::findEnd() {
    if (offset_ >= text_.size()) {
        end_ = offset_;
        return;
    }
    if (!bounds_.empty()) {
        end_ = boundIndex_ + 1 < bounds_.size() ? bounds_[boundIndex_ + 1] : offset_;
        return;
    }
    end_ = offset_;
    nextScalar(text_, end_);
}

std::string_view CharacterCursor::peekAhead(std::size_t ahead) const {
    if (!bounds_.empty()) {
        // Compared with the characters left, so a huge `ahead` cannot wrap round to an earlier one.
        if (ahead >= bounds_.size() - 1 - boundIndex_)
            return {};
        const std::size_t i = boundIndex_ + ahead;
        return text_.substr(bounds_[i], bounds_[i + 1] - bounds_[i]);
    }
    std::size_t start = offset_;
    for (; ahead > 0 && start < text_.size(); --ahead)
        nextScalar(text_, start);
    if (start >= text_.size())
        return {};
    std::size_t end = start;
    nextScalar(text_, end);
    return text_.substr(start, end - start);
}

void CharacterCursor::advance() {
    if (atEnd())
        return;
    if (!bounds_.empty()) {
        ++boundIndex_;
        offset_ = bounds_[boundIndex_];
    } else {
        offset_ = end_;
    }
    findEnd();
}

std::string nfc(std::string_view text) {
    if (isNFC(text))
        return std::string(text);
    return normalizedUtf8(text, &UT::canonicalComposed);
}

std::string nfd(std::string_view text) {
    return normalizedUtf8(text, &UT::canonicalDecomposed);
}

std::string nfkc(std::string_view text) {
    // Text already in NFKC (most kana and kanji text) is copied as it is, without the UTF-16 round trip.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFKCInstance(status);
    if (U_SUCCESS(status) && !utf8IsAscii(text) && UT::isValidUtf8(text) &&
        normalizer->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                                     status) &&
        U_SUCCESS(status))
        return std::string(text);
    return normalizedUtf8(text, &UT::compatibilityComposed);
}

std::string nfkd(std::string_view text) {
    if (utf8IsAscii(text))
        return std::string(text);
    // Straight on the bytes, without the UTF-16 round trip; bad bytes take the round trip, which
    // turns them into U+FFFD first.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status) || !UT::isValidUtf8(text))
        return normalizedUtf8(text, &UT::compatibilityDecomposed);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    icu::StringByteSink<std::string> sink(&out);
    normalizer->normalizeUTF8(0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink,
                              nullptr, status);
    return U_SUCCESS(status) ? out : normalizedUtf8(text, &UT::compatibilityDecomposed);
}

bool isNFC(std::string_view text) {
    if (utf8IsAscii(text))
        return true;
    // Text made only of inert scalars (Han text, most often) is NFC without asking ICU; an invalid
    // sequence reads as U+FFFD, which is not inert.
    bool allInert = true;
    for (std::size_t offset = 0; offset < text.size() && allInert;)
        allInert = isInertScalar(nextScalar(text, offset));
    if (allInert)
        return true;
    const icu::Normalizer2 *normalizer = utf8NfcInstance();
    if (!normalizer)
        return true;
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized = normalizer->isNormalizedUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    // Invalid UTF-8 is not NFC: normalising it turns the bad bytes into U+FFFD.
    return U_SUCCESS(status) && normalized && UT::isValidUtf8(text);
}

std::string lowercased(std::string_view text) {
    return UT::lowercased(text);
}

std::string uppercased(std::string_view text) {
    return UT::uppercased(text);
}

namespace {

bool singleScalar(std::string_view character, char32_t &scalar) {
    if (character.empty())
        return false;
    std::size_t offset = 0;
    scalar = nextScalar(character, offset);
    return offset == character.size();
}

} // namespace

bool isUppercase(std::string_view character) {
    char32_t c = 0;
    if (singleScalar(character, c)) {
        if (c < 0x80)
            return c >= U'A' && c <= U'Z';
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE))
            return true;
    }
    return !character.empty() && uppercased(character) == character && lowercased(character) != character;
}

bool isLowercase(std::string_view character) {
    char32_t c = 0;
    if (singleScalar(character, c)) {
        if (c < 0x80)
            return c >= U'a' && c <= U'z';
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE))
            return true;
    }
    return !character.empty() && lowercased(character) == character && uppercased(character) != character;
}

bool isAlphabetic(char32_t c) {
    if (c < 0x80)
        return static_cast<unsigned>((c | 0x20) - U'a') < 26;
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool hasNumericType(char32_t c) {
    if (c < 0x80)
        return static_cast<unsigned>(c - U'0') < 10;
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpace(char32_t c) {
    return UT::isWhiteSpace(static_cast<UChar32>(c));
}

bool isDiacritic(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DIACRITIC);
}

bool isLetterOrMark(char32_t c) {
    if (c < 0x80)
        return static_cast<unsigned>((c | 0x20) - U'a') < 26;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool isDecimalDigit(char32_t c) {
    if (c < 0x80)
        return static_cast<unsigned>(c - U'0') < 10;
    return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    if (isNFC(a) && isNFC(b))
        return false;
    return nfc(a) == nfc(b);
}

namespace {

template <typename Trims> std::string utf8TrimmedBy(std::string_view text, Trims &&trims) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!trims(nextScalar(text, next)))
            break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Scalars are at most four bytes; an invalid tail reads as U+FFFD, which trims nothing.
        std::size_t prev = end - 1;
        while (prev > start && end - prev < 4 && (static_cast<unsigned char>(text[prev]) & 0xC0) == 0x80)
            --prev;
        std::size_t after = prev;
        const char32_t c = nextScalar(text, after);
        if (after != end || !trims(c))
            break;
        end = prev;
    }
    return std::string(text.substr(start, end - start));
}

} // namespace

std::string trimmedWhiteSpace(std::string_view text) {
    return utf8TrimmedBy(text, [](char32_t c) { return UT::isWhiteSpace(static_cast<UChar32>(c)); });
}

std::string trimmedBlanks(std::string_view text) {
    return utf8TrimmedBy(text, [](char32_t c) { return UT::isBlank(static_cast<UChar32>(c)); });
}

} // namespace DuzezorEduzu::UnicodeUtf8
