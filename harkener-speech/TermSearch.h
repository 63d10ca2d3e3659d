#pragma once
#include "harkener-speech/BuiltinCatalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harkener {

// A search of the built-in catalogue as the term list asks it: a text found in a term or its spoken
// form (plain substrings of the lower-case texts), a group, and how many matches to show.
struct TermSearch {
    static constexpr int64_t defaultLimit = 200;

    std::string query;                // lower-case and trimmed; empty: every entry
    std::optional<std::string> group; // none or "all": every group
    int64_t limit = defaultLimit;     // zero or less shows nothing, the matches still count

    // The typed text lower-cased, then trimmed of spaces and tabs (not of line breaks).
    static std::string queryOf(std::string_view typed);

    struct Result {
        int64_t matches = 0;
        std::vector<const BuiltinCatalog::Entry *> shown; // catalogue order
    };
    Result run(const std::vector<BuiltinCatalog::Entry> &entries) const;
};

} // namespace harkener
