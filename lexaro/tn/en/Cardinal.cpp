#include "lexaro/tn/en/Cardinal.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

namespace lexaro::tn::en::cardinal {

std::optional<std::string> parse(std::string_view span) {
    std::string_view number = text::trim(span);
    if (number.empty())
        return std::nullopt;
    const bool negative = number.front() == '-';
    if (negative)
        number.remove_prefix(1);
    std::string digits;
    bool comma = false;
    for (char c : number) {
        if (c == ',')
            comma = true;
        else if (c >= '0' && c <= '9')
            digits.push_back(c);
        else
            return std::nullopt;
    }
    if (digits.empty())
        return std::nullopt;
    if (!negative && !comma && digits.size() >= 2 && (digits.front() == '0' || digits.size() >= 5))
        return spell_digits(digits);
    // The words are defined below 2x10^21 only; commas can carry a larger value here, which is no match.
    constexpr u128 kWordsLimit = static_cast<u128>(2'000'000'000'000'000'000) * 1'000 - 1;
    const auto value = parseDigits(digits, kWordsLimit);
    if (!value)
        return std::nullopt;
    return (negative ? "minus " : "") + number_to_words_and(*value);
}

} // namespace lexaro::tn::en::cardinal
