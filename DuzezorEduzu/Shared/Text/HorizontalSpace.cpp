#include "DuzezorEduzu/Shared/Text/HorizontalSpace.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace DuzezorEduzu {

bool isHorizontalSpace(std::int32_t scalar) {
    return scalar == '\t' || (scalar >= 0 && u_charType(scalar) == U_SPACE_SEPARATOR);
}

std::string_view trimmingScalars(std::string_view text, const std::function<bool(std::int32_t)> &strip) {
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(text.data(), next, length, c);
        if (!strip(c))
            break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(text.data(), begin, previous, c);
        if (!strip(c))
            break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view trimmingHorizontalSpace(std::string_view text) {
    return trimmingScalars(text, isHorizontalSpace);
}

} // namespace DuzezorEduzu
