#include "lexaro/tn/en/Whitelist.h"

#include "lexaro/Text.h"

namespace lexaro::tn::en::whitelist {

const std::unordered_map<std::string_view, std::string_view> &WHITELIST() {
    // Never freed, like the other tables here: calls on other threads may still read them while the
    // process exits.
    static const auto &table = *new const std::unordered_map<std::string_view, std::string_view>{
        {"Dr.", "doctor"},
        {"Dr", "doctor"},
        {"Mrs.", "misses"},
        {"Mrs", "misses"},
        {"Mr.", "mister"},
        {"Mr", "mister"},
        {"Ms.", "miss"},
        {"Ms", "miss"},
        {"St.", "saint"},
        {"St", "saint"},
        {"Prof.", "professor"},
        {"Jr.", "junior"},
        {"Sr.", "senior"},
        {"Gen.", "general"},
        {"Gov.", "governor"},
        {"Sgt.", "sergeant"},
        {"Capt.", "captain"},
        {"Lt.", "lieutenant"},
        {"Rev.", "reverend"},
        {"e.g.", "for example"},
        {"i.e.", "that is"},
        {"etc.", "et cetera"},
        {"vs.", "versus"},
        {"vs", "versus"},
        {"ft.", "feet"},
        {"in.", "inches"},
        {"24/7", "twenty four seven"},
        {"oz.", "ounces"},
        {"lb.", "pounds"},
        {"lbs.", "pounds"},
        {"Ave.", "avenue"},
        {"Blvd.", "boulevard"},
        {"Dept.", "department"},
        {"Inc.", "incorporated"},
        {"Corp.", "corporation"},
        {"Ltd.", "limited"},
        {"Co.", "company"},
        {"No.", "number"},
        {"approx.", "approximately"},
        {"tv", "TV"},
        {"ssn", "SSN"},
        {"401(k)", "four oh one k"},
    };
    return table;
}

std::optional<std::string> merge_initials(std::string_view text) {
    if (text.find('.') == std::string_view::npos)
        return std::nullopt;
    std::string letters;
    std::size_t parts = 0, start = 0;
    for (std::size_t k = 0; k <= text.size(); ++k) {
        if (k < text.size() && text[k] != '.' && text[k] != ' ')
            continue;
        const std::string_view part = text.substr(start, k - start);
        start = k + 1;
        if (part.empty())
            continue;
        if (part.size() != 1 || part[0] < 'A' || part[0] > 'Z')
            return std::nullopt;
        letters += part[0];
        ++parts;
    }
    if (parts < 2)
        return std::nullopt;
    return letters;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    const auto &table = WHITELIST();
    if (const auto hit = table.find(trimmed); hit != table.end())
        return std::string(hit->second);
    return merge_initials(trimmed);
}

} // namespace lexaro::tn::en::whitelist
