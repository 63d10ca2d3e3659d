#pragma once
// The English ordinal suffix of a number, shared by both directions: "st", "nd", "rd" or "th".
#include <cstdint>
#include <string_view>

namespace lexaro {

inline std::string_view englishOrdinalSuffix(std::int64_t n) {
    const std::int64_t lastTwo = n % 100;
    if (lastTwo == 11 || lastTwo == 12 || lastTwo == 13)
        return "th";
    switch (n % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

} // namespace lexaro
