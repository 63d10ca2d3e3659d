#include "lexaro/tn/en/Year.h"

#include "lexaro/tn/en/NumberWords.h"

namespace lexaro::tn::en {

namespace {

// The century words and the last two digits: 'nineteen ninety five', 'nineteen oh five'.
std::string yearCenturyAndRest(std::uint32_t century, std::uint32_t rest) {
    const std::string joiner = rest >= 10 ? " " : " oh ";
    return number_to_words(century) + joiner + number_to_words(rest);
}

} // namespace

std::string verbalize_year(std::uint32_t year) {
    if (year == 0)
        return "zero";
    if (year < 100)
        return number_to_words(year);
    const std::uint32_t rest = year % 100;
    if (year < 1000)
        return rest == 0 ? number_to_words(year / 100) + " hundred" : yearCenturyAndRest(year / 100, rest);
    if (rest != 0) {
        if (year > 2000 && year < 2010)
            return "two thousand " + number_to_words(rest);
        return yearCenturyAndRest(year / 100, rest);
    }
    if (year % 1000 != 0)
        return number_to_words(year / 100) + " hundred";
    return number_to_words(year / 1000) + " thousand";
}

} // namespace lexaro::tn::en
