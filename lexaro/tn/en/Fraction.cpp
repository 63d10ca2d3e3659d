#include "lexaro/tn/en/Fraction.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"
#include "lexaro/tn/en/Ordinal.h"

namespace lexaro::tn::en::fraction {

namespace {

void fractionReplaceEvery(std::string &s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

bool denominatorHasOrdinalSuffix(std::string_view denominator) {
    if (denominator.size() <= 2)
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const std::string suffix{lower(denominator[denominator.size() - 2]), lower(denominator.back())};
    return (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") &&
           isAsciiDigits(denominator.substr(0, denominator.size() - 2));
}

} // namespace

std::optional<std::string> parse_simple(std::string_view text, bool allowAHalf) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const auto numerator = parseInt64(text::trim(text.substr(0, slash)), true);
    std::string_view denominatorText = text::trim(text.substr(slash + 1));
    if (denominatorHasOrdinalSuffix(denominatorText))
        denominatorText.remove_suffix(2);
    // A denominator is a count of parts: never negative ('minus thirds') nor zero ('one zeroth').
    const auto denominator = parseInt64(denominatorText, true);
    if (!numerator || !denominator || *denominator <= 0)
        return std::nullopt;
    const std::string numeratorWords = number_to_words(*numerator);
    if (*denominator == 1)
        return numeratorWords + " over one";
    if (*numerator == 1 && *denominator == 2 && allowAHalf)
        return std::string("a half");
    std::string denominatorWords;
    // Minus one part is still one part: '-1/2' is minus one half.
    const bool one = *numerator == 1 || *numerator == -1;
    switch (*denominator) {
    case 2:
        denominatorWords = one ? "half" : "halves";
        break;
    case 3:
        denominatorWords = one ? "third" : "thirds";
        break;
    case 4:
        denominatorWords = one ? "quarter" : "quarters";
        break;
    default:
        denominatorWords = number_to_ordinal_words(*denominator) + (one ? "" : "s");
    }
    return numeratorWords + " " + denominatorWords;
}

std::optional<std::string> parse(std::string_view span) {
    std::string text(text::trim(span));
    if (text.find('/') == std::string::npos)
        return std::nullopt;
    fractionReplaceEvery(text, " /", "/");
    fractionReplaceEvery(text, "/ ", "/");
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos)
        return parse_simple(text, false);
    const auto whole = parseInt64(text::trim(std::string_view(text).substr(0, blank)), true);
    if (!whole)
        return std::nullopt;
    // The sign of a mixed number stands before its whole part ('1 -1/2' is no number).
    const std::string_view fractionText = text::trim(std::string_view(text).substr(blank + 1));
    if (fractionText.starts_with('-'))
        return std::nullopt;
    const auto fraction = parse_simple(fractionText, true);
    if (!fraction)
        return std::nullopt;
    return number_to_words(*whole) + " and " + *fraction;
}

} // namespace lexaro::tn::en::fraction
