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
    // Millions grouped with blanks ('1 500 000') read like thousands grouped with commas; two groups
    // ('324 398') may as well be two numbers or part of a telephone number.
    if (number.find(' ') != std::string_view::npos) {
        const auto groups = text::splitWhitespace(number);
        if (groups.size() < 3 || groups.front().size() > 3 || number.find("  ") != std::string_view::npos)
            return std::nullopt;
        for (std::size_t k = 0; k < groups.size(); ++k)
            if ((k > 0 && groups[k].size() != 3) ||
                groups[k].find_first_not_of("0123456789") != std::string_view::npos)
                return std::nullopt;
        comma = true;
    }
    for (char c : number) {
        if (c == ' ')
            continue;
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
