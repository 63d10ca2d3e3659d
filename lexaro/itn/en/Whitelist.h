#pragma once
// Spoken phrases to written abbreviations and product names: 'doctor smith' gives 'dr. smith', 'r t x'
// gives 'RTX'.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexaro::itn::en::whitelist {

struct Replacement {
    std::string_view spoken;
    std::string_view written;
    bool exact; // only the whole span, else the first whole-word occurrence
};

const std::vector<Replacement> &REPLACEMENTS();

std::optional<std::string> parse(std::string_view span);

// The sentence driver's reading: a span that is one entry's phrase and nothing else, so an entry
// replaces its own words and never takes the numbers around it. 'misses' is the title only before a
// name (a capitalised `following` word); otherwise it is the verb.
std::optional<std::string> parse_phrase(std::string_view span, std::string_view following);

} // namespace lexaro::itn::en::whitelist
