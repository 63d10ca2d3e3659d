#include "lexaro/itn/en/Whitelist.h"

#include "lexaro/LoweredText.h"
#include "lexaro/Text.h"

#include <unicode/uchar.h>

namespace lexaro::itn::en::whitelist {

namespace {

bool isWordCharacter(char32_t c) {
    return u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
}

// A phrase matches only between characters that are not letters or digits, so 'doctors' and
// 'saints' are left alone.
std::size_t findWholePhrase(std::string_view haystack, std::string_view phrase) {
    for (std::size_t at = haystack.find(phrase); at != std::string_view::npos;
         at = haystack.find(phrase, at + 1)) {
        bool bounded = true;
        if (at > 0) {
            std::size_t prev = text::previousCodePointStart(haystack, at);
            bounded = !isWordCharacter(text::nextCodePoint(haystack, prev));
        }
        if (bounded && at + phrase.size() < haystack.size()) {
            std::size_t next = at + phrase.size();
            bounded = !isWordCharacter(text::nextCodePoint(haystack, next));
        }
        if (bounded)
            return at;
    }
    return std::string_view::npos;
}

bool startsUpperCase(std::string_view s) {
    if (s.empty())
        return false;
    std::size_t pos = 0;
    const char32_t c = text::nextCodePoint(s, pos);
    return (c >= 'A' && c <= 'Z') || u_isUUppercase(static_cast<UChar32>(c));
}

std::string capitaliseFirst(std::string_view written) {
    std::string out(written);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

} // namespace

const std::vector<Replacement> &REPLACEMENTS() {
    // Never freed, like the other tables here: calls on other threads may still read them while the
    // process exits.
    static const auto &table = *new const std::vector<Replacement>{
        {"l g a eleven fifty", "LGA 1150", false},
        {"p c i e x eight", "PCIe x8", true},
        {"s and p five hundred", "S&P 500", false},
        {"seven eleven", "7-eleven", false},
        {"cat five e", "CAT5e", true},
        {"c u d n n", "cuDNN", true},
        {"r t x", "RTX", true},
        {"for example", "e.g.", false},
        {"doctor", "dr.", false},
        {"misses", "mrs.", false},
        {"mister", "mr.", false},
        {"saint", "st.", false},
    };
    return table;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::toLower(span);
    const std::string_view trimmed = text::trim(lower);
    std::string working(span);
    bool changed = false;
    for (const Replacement &entry : REPLACEMENTS()) {
        if (entry.exact) {
            if (trimmed == entry.spoken)
                return std::string(entry.written);
            continue;
        }
        if (findWholePhrase(lower, entry.spoken) == std::string_view::npos)
            continue;
        changed = true;
        const text::LoweredText lowered(working);
        const std::size_t at = findWholePhrase(lowered.lower(), entry.spoken);
        if (at == std::string_view::npos)
            continue;
        const std::size_t begin = lowered.originalStart(at);
        const std::size_t end = lowered.originalEnd(at + entry.spoken.size());
        const std::string written = startsUpperCase(std::string_view(working).substr(begin))
                                        ? capitaliseFirst(entry.written)
                                        : std::string(entry.written);
        working = working.substr(0, begin) + written + working.substr(end);
    }
    if (!changed)
        return std::nullopt;
    return working;
}

std::optional<std::string> parse_phrase(std::string_view span, std::string_view following) {
    const std::string_view given = text::trim(span);
    const std::string lower = text::toLower(given);
    for (const Replacement &entry : REPLACEMENTS()) {
        if (lower != entry.spoken)
            continue;
        if (entry.exact)
            return std::string(entry.written);
        if (entry.spoken == "misses" && !startsUpperCase(following))
            return std::nullopt;
        return startsUpperCase(given) ? capitaliseFirst(entry.written) : std::string(entry.written);
    }
    return std::nullopt;
}

} // namespace lexaro::itn::en::whitelist
