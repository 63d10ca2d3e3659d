#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkPieceText.h"

#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace DuzezorEduzu::ChunkPieceText {

namespace {

// The code point at byte `at`, advancing `at` past it.
UChar32 nextPieceCodePoint(std::string_view text, std::int32_t &at) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t *>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
    return c < 0 ? 0xFFFD : c;
}

// The code point ending at byte `end`, not reaching before `start`; moves `end` to its first byte.
UChar32 previousPieceCodePoint(std::string_view text, std::int32_t start, std::int32_t &end) {
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t *>(text.data()), start, end, c);
    return c < 0 ? 0xFFFD : c;
}

bool scalarIsPunctuationOrSymbol(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

bool scalarIsPunctuationOrWhitespace(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_P_MASK) != 0 || u_isUWhiteSpace(c);
}

bool isAsciiPiece(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

icu::UnicodeString pieceToUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string pieceToUtf8(const icu::UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

bool startsWord(std::string_view piece) {
    return piece.starts_with(ASRConstants::sentencePieceWordBoundary) || piece.starts_with(' ');
}

std::string_view withoutWordStart(std::string_view piece) {
    if (piece.starts_with(ASRConstants::sentencePieceWordBoundary))
        return piece.substr(ASRConstants::sentencePieceWordBoundary.size());
    if (piece.starts_with(' '))
        return piece.substr(1);
    return piece;
}

bool isPunctuationOrSymbolOnly(std::string_view piece) {
    if (piece.empty())
        return false;
    for (std::int32_t at = 0; at < static_cast<std::int32_t>(piece.size());)
        if (!scalarIsPunctuationOrSymbol(nextPieceCodePoint(piece, at)))
            return false;
    return true;
}

std::string lowercased(std::string_view text) {
    if (isAsciiPiece(text)) {
        std::string lower(text);
        for (char &c : lower)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return lower;
    }
    icu::UnicodeString unicode = pieceToUnicode(text);
    unicode.toLower(icu::Locale::getRoot());
    return pieceToUtf8(unicode);
}

std::string composed(std::string_view text) {
    if (isAsciiPiece(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString result = nfc->normalize(pieceToUnicode(text), status);
    return U_FAILURE(status) ? std::string(text) : pieceToUtf8(result);
}

std::string_view trimmingPunctuationAndWhitespace(std::string_view text) {
    std::int32_t begin = 0;
    const auto size = static_cast<std::int32_t>(text.size());
    while (begin < size) {
        std::int32_t next = begin;
        if (!scalarIsPunctuationOrWhitespace(nextPieceCodePoint(text, next)))
            break;
        begin = next;
    }
    std::int32_t end = size;
    while (end > begin) {
        std::int32_t previous = end;
        if (!scalarIsPunctuationOrWhitespace(previousPieceCodePoint(text, begin, previous)))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool startsWithLetter(std::string_view text) {
    if (text.empty())
        return false;
    std::int32_t at = 0;
    return u_isalpha(nextPieceCodePoint(text, at));
}

} // namespace DuzezorEduzu::ChunkPieceText
