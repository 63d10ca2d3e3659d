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

} // namespace lexaro::itn::en::whitelist
