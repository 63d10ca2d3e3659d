#include "harkener-speech/TermSearch.h"

#include "platform/text/UnicodeText.h"

namespace harkener {

std::string TermSearch::queryOf(std::string_view typed) {
    std::string lower = platform::text::UnicodeText::lowercased(typed);
    const auto first = lower.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = lower.find_last_not_of(" \t");
    return lower.substr(first, last - first + 1);
}

TermSearch::Result TermSearch::run(const std::vector<BuiltinCatalog::Entry> &entries) const {
    Result result;
    const bool anyGroup = !group || *group == "all";
    for (const auto &entry : entries) {
        if (!anyGroup && entry.group != *group)
            continue;
        if (!query.empty() && entry.lower.find(query) == std::string::npos &&
            entry.spokenLower.find(query) == std::string::npos)
            continue;
        ++result.matches;
        if (static_cast<int64_t>(result.shown.size()) < limit)
            result.shown.push_back(&entry);
    }
    return result;
}

} // namespace harkener
