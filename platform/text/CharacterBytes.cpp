#include "platform/text/CharacterBytes.h"

#include "platform/text/UnicodeText.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace platform::text {

std::vector<std::size_t> characterByteBoundaries(std::string_view utf8) {
    std::vector<std::size_t> out{0};
    const int32_t length = static_cast<int32_t>(utf8.size());
    // Well-formed runs are segmented as text; each byte between them stands alone.
    auto addRun = [&](int32_t start, int32_t end) {
        if (start == end)
            return;
        const std::string_view run =
            utf8.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        const std::vector<int32_t> units = UnicodeText::characterBoundaries(UnicodeText::fromUtf8(run));
        // Code point by code point, UTF-16 offsets become byte offsets.
        int32_t unit = 0, byte = 0;
        for (std::size_t b = 1; b < units.size(); ++b) {
            while (unit < units[b]) {
                UChar32 c;
                U8_NEXT(run.data(), byte, static_cast<int32_t>(run.size()), c);
                unit += U16_LENGTH(c);
            }
            out.push_back(static_cast<std::size_t>(start + byte));
        }
    };
    int32_t runStart = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        U8_NEXT(utf8.data(), i, length, c);
        if (c >= 0)
            continue;
        addRun(runStart, at);
        for (int32_t b = at; b < i; ++b)
            out.push_back(static_cast<std::size_t>(b + 1));
        runStart = i;
    }
    addRun(runStart, length);
    return out;
}

} // namespace platform::text
