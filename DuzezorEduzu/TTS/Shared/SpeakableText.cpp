#include "DuzezorEduzu/TTS/Shared/SpeakableText.h"

#include <algorithm>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace DuzezorEduzu {

namespace {

constexpr std::size_t speakableQuotedBytes = 80;

bool speakableSilentScalar(UChar32 c) {
    if (c < 0)
        return false;
    if (u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
        return true;
    if (c == 0x00A9 || c == 0x00AE || c == 0x2122)
        return false;
    if (c == 0x20E3 || u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER) ||
        u_hasBinaryProperty(c, UCHAR_REGIONAL_INDICATOR))
        return true;
    return u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC);
}

// The text for the message: whole when short, else its first scalars and an ellipsis.
std::string speakableQuoted(std::string_view text) {
    if (text.size() <= speakableQuotedBytes)
        return std::string(text);
    int32_t end = 0;
    const int32_t size = static_cast<int32_t>(text.size());
    while (end < size) {
        int32_t next = end;
        UChar32 c;
        U8_NEXT(text.data(), next, size, c);
        (void)c;
        if (static_cast<std::size_t>(next) > speakableQuotedBytes)
            break;
        end = next;
    }
    return std::string(text.substr(0, static_cast<std::size_t>(end))) + "\u2026";
}

} // namespace

NothingToSpeakError::NothingToSpeakError(std::string_view text)
    : TTSError(TTSError::Case::processingFailed, "nothing to speak in \"" + speakableQuoted(text) + "\""),
      text_(text) {}

namespace SpeakableText {

bool hasSpeakable(std::string_view text) {
    const int32_t size = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    // A text past 2 GB is not blank in any case a caller meets; count its tail as speakable.
    if (text.size() > static_cast<std::size_t>(size))
        return true;
    for (int32_t offset = 0; offset < size;) {
        UChar32 c;
        U8_NEXT(text.data(), offset, size, c);
        if (!speakableSilentScalar(c))
            return true;
    }
    return false;
}

void require(std::string_view text) {
    if (!hasSpeakable(text))
        throw NothingToSpeakError(text);
}

} // namespace SpeakableText

} // namespace DuzezorEduzu
