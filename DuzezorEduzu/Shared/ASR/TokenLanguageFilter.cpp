#include "DuzezorEduzu/Shared/ASR/TokenLanguageFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace DuzezorEduzu {
namespace {

struct LanguageEntry {
    Language language;
    std::string_view code;
    Script script;
};

constexpr std::array<LanguageEntry, 28> languageTable{{
    {Language::english, "en", Script::latin},       {Language::spanish, "es", Script::latin},
    {Language::french, "fr", Script::latin},        {Language::german, "de", Script::latin},
    {Language::italian, "it", Script::latin},       {Language::portuguese, "pt", Script::latin},
    {Language::romanian, "ro", Script::latin},      {Language::dutch, "nl", Script::latin},
    {Language::danish, "da", Script::latin},        {Language::swedish, "sv", Script::latin},
    {Language::finnish, "fi", Script::latin},       {Language::hungarian, "hu", Script::latin},
    {Language::estonian, "et", Script::latin},      {Language::latvian, "lv", Script::latin},
    {Language::lithuanian, "lt", Script::latin},    {Language::maltese, "mt", Script::latin},
    {Language::polish, "pl", Script::latin},        {Language::czech, "cs", Script::latin},
    {Language::slovak, "sk", Script::latin},        {Language::slovenian, "sl", Script::latin},
    {Language::croatian, "hr", Script::latin},      {Language::bosnian, "bs", Script::latin},
    {Language::russian, "ru", Script::cyrillic},    {Language::ukrainian, "uk", Script::cyrillic},
    {Language::belarusian, "be", Script::cyrillic}, {Language::bulgarian, "bg", Script::cyrillic},
    {Language::serbian, "sr", Script::cyrillic},    {Language::greek, "el", Script::greek},
}};

struct Range {
    char32_t low;
    char32_t high;
};

constexpr std::array<Range, 5> latinRanges{
    {{0x0020, 0x007F}, {0x00A0, 0x00FF}, {0x0100, 0x024F}, {0x0300, 0x036F}, {0x1E00, 0x1EFF}}};
constexpr std::array<Range, 4> cyrillicRanges{
    {{0x0020, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007F}, {0x0400, 0x04FF}}};
constexpr std::array<Range, 5> greekRanges{
    {{0x0020, 0x0040}, {0x005B, 0x0060}, {0x007B, 0x007F}, {0x0300, 0x03FF}, {0x1F00, 0x1FFF}}};

template <std::size_t N> bool inRanges(char32_t c, const std::array<Range, N> &ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [c](Range r) { return c >= r.low && c <= r.high; });
}

bool belongs(char32_t c, Script script) {
    switch (script) {
    case Script::latin:
        return inRanges(c, latinRanges);
    case Script::cyrillic:
        return inRanges(c, cyrillicRanges);
    case Script::greek:
        return inRanges(c, greekRanges);
    }
    return false;
}

// Decodes one UTF-8 scalar at `i`; malformed input yields U+FFFD, which belongs to no script.
char32_t nextScalar(std::string_view s, std::size_t &i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    int length = 0;
    char32_t value = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    if (i + static_cast<std::size_t>(length) > s.size()) {
        i = s.size();
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const auto byte = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((byte & 0xC0) != 0x80) {
            i += static_cast<std::size_t>(k);
            return 0xFFFD;
        }
        value = (value << 6) | (byte & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    return value;
}

} // namespace

const std::array<Language, 28> &allLanguages() {
    static const std::array<Language, 28> all = [] {
        std::array<Language, 28> result{};
        for (std::size_t i = 0; i < languageTable.size(); ++i) {
            result[i] = languageTable[i].language;
        }
        return result;
    }();
    return all;
}

std::string_view rawValue(Language language) {
    return languageTable[static_cast<std::size_t>(language)].code;
}

std::optional<Language> languageFromRawValue(std::string_view raw) {
    for (const auto &entry : languageTable) {
        if (entry.code == raw) {
            return entry.language;
        }
    }
    return std::nullopt;
}

Script script(Language language) {
    return languageTable[static_cast<std::size_t>(language)].script;
}

namespace TokenLanguageFilter {

bool matches(std::string_view text, Script script) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (!belongs(nextScalar(text, i), script)) {
            return false;
        }
    }
    return true;
}

std::string removingWordBoundary(std::string_view piece) {
    const std::string_view marker = ASRConstants::sentencePieceWordBoundary;
    std::string rest;
    rest.reserve(piece.size());
    std::size_t pos = 0;
    while (pos < piece.size()) {
        const std::size_t found = piece.find(marker, pos);
        if (found == std::string_view::npos) {
            rest.append(piece.substr(pos));
            break;
        }
        rest.append(piece.substr(pos, found - pos));
        pos = found + marker.size();
    }
    return rest;
}

std::optional<Choice> filterTopK(const std::vector<int> &topKIds, const std::vector<float> &topKLogits,
                                 const Vocabulary &vocabulary, Script preferredScript) {
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    if (n == 0) {
        return std::nullopt;
    }
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const auto piece = vocabulary.find(topKIds[i]);
        if (piece == vocabulary.end()) {
            continue;
        }
        const std::string rest = removingWordBoundary(piece->second);
        if (!rest.empty() && !matches(rest, preferredScript)) {
            continue;
        }
        if (!best || topKLogits[i] > topKLogits[*best]) {
            best = i;
        }
    }
    if (!best) {
        return std::nullopt;
    }
    float m = topKLogits[0];
    for (std::size_t i = 1; i < n; ++i) {
        if (topKLogits[i] > m) {
            m = topKLogits[i];
        }
    }
    float probability = 0.0f;
    if (std::isfinite(m)) {
        float s = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            s += std::exp(topKLogits[i] - m);
        }
        if (s > 0.0f) {
            probability = std::min(std::exp(topKLogits[*best] - m) / s, 1.0f);
            if (std::isnan(probability)) {
                probability = 0.0f;
            }
        }
    }
    return Choice{topKIds[*best], probability};
}

} // namespace TokenLanguageFilter
} // namespace DuzezorEduzu
