#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"

#include "platform/text/UnicodeText.h"

#include <stdexcept>

namespace DuzezorEduzu::PhonemeChunker {

namespace UT = platform::text::UnicodeText;

namespace {

// Unit boundaries in UTF-16 offsets, 0 and the length included.
std::vector<int32_t> chunkerUnitBoundaries(const icu::UnicodeString &text, bool countsUnicodeScalars) {
    if (!countsUnicodeScalars)
        return UT::characterBoundaries(text);
    std::vector<int32_t> out;
    out.reserve(static_cast<std::size_t>(text.length()) + 1);
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        out.push_back(i);
    out.push_back(text.length());
    return out;
}

void chunkerAppendChunk(const icu::UnicodeString &text, int32_t from, int32_t to,
                        std::vector<std::string> &chunks) {
    icu::UnicodeString piece = UT::trimmedWhiteSpace(icu::UnicodeString(text, from, to - from));
    if (!piece.isEmpty())
        chunks.push_back(UT::toUtf8(piece));
}

} // namespace

std::vector<std::string> chunk(std::string_view text, int maxLength,
                               const std::set<std::string> &boundaryPunctuation, bool countsUnicodeScalars) {
    if (maxLength < 1)
        throw std::invalid_argument("PhonemeChunker.chunk: maxLength must be at least 1, got " +
                                    std::to_string(maxLength));
    const icu::UnicodeString source = UT::fromUtf8(text);
    const std::vector<int32_t> bounds = chunkerUnitBoundaries(source, countsUnicodeScalars);
    const std::size_t unitCount = bounds.size() - 1;
    const std::size_t limit = static_cast<std::size_t>(maxLength);
    std::vector<std::string> chunks;
    if (unitCount == 0)
        return chunks;
    if (unitCount <= limit) {
        chunkerAppendChunk(source, 0, source.length(), chunks);
        return chunks;
    }

    auto isSpace = [&](std::size_t unit) { return UT::isWhiteSpace(source.char32At(bounds[unit])); };
    auto isMark = [&](std::size_t unit) {
        if (boundaryPunctuation.empty())
            return false;
        icu::UnicodeString unitText(source, bounds[unit], bounds[unit + 1] - bounds[unit]);
        return boundaryPunctuation.count(UT::toUtf8(unitText)) != 0;
    };

    std::size_t start = 0;
    while (start < unitCount && isSpace(start))
        ++start;
    while (unitCount - start > limit) {
        const std::size_t hardEnd = start + limit;
        std::size_t cut = hardEnd;
        // The unit at the window's start is never a cut point.
        for (std::size_t i = hardEnd - 1; i > start; --i) {
            if (isSpace(i) || isMark(i)) {
                cut = i + 1;
                break;
            }
        }
        chunkerAppendChunk(source, bounds[start], bounds[cut], chunks);
        start = cut;
        while (start < unitCount && isSpace(start))
            ++start;
    }
    if (start < unitCount)
        chunkerAppendChunk(source, bounds[start], source.length(), chunks);
    return chunks;
}

const std::set<std::string> &defaultBoundaryPunctuation() {
    static const std::set<std::string> marks{",", ".", ";", ":", "!", "?", "\u2026", "\u2014"};
    return marks;
}

} // namespace DuzezorEduzu::PhonemeChunker
