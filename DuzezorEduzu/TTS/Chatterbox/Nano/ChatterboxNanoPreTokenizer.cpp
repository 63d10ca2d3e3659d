#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoPreTokenizer.h"

namespace DuzezorEduzu {

ChatterboxNanoPreTokenizer::ChatterboxNanoPreTokenizer()
    : pattern_(u"'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+") {}

namespace {

// The pattern's \s, on one UTF-16 unit: every blank is a single unit (none lies above U+FFFF).
bool nanoIsBlank(char16_t unit) {
    if (unit < 0x80)
        return unit == u' ' || (unit >= u'\t' && unit <= u'\r');
    return platform::text::UnicodeText::isRegexSpace(unit);
}

} // namespace

std::vector<std::pair<int32_t, int32_t>>
ChatterboxNanoPreTokenizer::pieces(const icu::UnicodeString &text) const {
    std::vector<std::pair<int32_t, int32_t>> out;
    platform::text::UnicodeText::Regex::Stretches matcher(pattern_, text);
    const char16_t *units = text.getBuffer();
    const int32_t length = text.length();
    int32_t matchFrom = 0; // where the text still to be matched starts
    for (int32_t i = 0; i < length;) {
        if (!nanoIsBlank(units[i])) {
            ++i;
            continue;
        }
        const int32_t runStart = i;
        while (i < length && nanoIsBlank(units[i]))
            ++i;
        if (i - runStart < 2)
            continue;
        matcher.appendMatches(matchFrom, runStart, out);
        if (i == length) {
            out.emplace_back(runStart, length);
            return out;
        }
        // The run's last blank starts the next match.
        out.emplace_back(runStart, i - 1);
        matchFrom = i - 1;
    }
    matcher.appendMatches(matchFrom, length, out);
    return out;
}

} // namespace DuzezorEduzu
