#include "lexaro/tn/en/Date.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"
#include "lexaro/tn/en/Ordinal.h"
#include "lexaro/tn/en/Time.h"
#include "lexaro/tn/en/Year.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace lexaro::tn::en::date {

namespace {

constexpr std::array<std::string_view, 12> kMonthNames{"january",   "february", "march",    "april",
                                                       "may",       "june",     "july",     "august",
                                                       "september", "october",  "november", "december"};
constexpr std::array<std::string_view, 12> kMonthAbbreviations{"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};

struct DecadePlural {
    std::string_view word;
    std::string_view plural;
};
constexpr DecadePlural kDecadePlurals[] = {
    {"ten", "tens"},        {"twenty", "twenties"},  {"thirty", "thirties"},   {"forty", "forties"},
    {"fifty", "fifties"},   {"sixty", "sixties"},    {"seventy", "seventies"}, {"eighty", "eighties"},
    {"ninety", "nineties"}, {"hundred", "hundreds"}, {"thousand", "thousands"}};

std::optional<std::string_view> month_num_name(std::uint32_t month) {
    if (month < 1 || month > 12)
        return std::nullopt;
    return kMonthNames[month - 1];
}

std::string_view stripTrailingDots(std::string_view s) {
    while (!s.empty() && s.back() == '.')
        s.remove_suffix(1);
    return s;
}

std::optional<std::string_view> parse_month(std::string_view word) {
    const std::string lower = text::toLower(stripTrailingDots(text::trim(word)));
    for (std::size_t i = 0; i < kMonthNames.size(); ++i)
        if (lower == kMonthNames[i] || lower == kMonthAbbreviations[i])
            return kMonthNames[i];
    if (lower == "sept")
        return kMonthNames[8];
    return std::nullopt;
}

std::optional<std::uint32_t> parse_day(std::string_view word) {
    word = text::trim(word);
    for (std::string_view suffix : {"st", "nd", "rd", "th"})
        while (word.ends_with(suffix))
            word.remove_suffix(suffix.size());
    const auto day = time::parse_u32(word);
    if (!day || *day < 1 || *day > 31)
        return std::nullopt;
    return day;
}

std::string ordinal_word(std::uint32_t day) {
    return number_to_ordinal_words(day);
}

std::optional<std::string> pluralize_decade_word(std::string_view word) {
    for (const auto &entry : kDecadePlurals)
        if (entry.word == word)
            return std::string(entry.plural);
    return std::nullopt;
}

std::optional<std::string> parse_year_field(std::string_view field) {
    if (!isAsciiDigits(field))
        return std::nullopt;
    if (field.size() == 2) {
        if (field[0] == '0')
            return spell_digits(field);
        return number_to_words((field[0] - '0') * 10 + (field[1] - '0'));
    }
    if (field.size() == 4)
        return verbalize_year(*time::parse_u32(field));
    return std::nullopt;
}

std::string with_year(std::string dateText, const std::optional<std::string> &year, bool hadComma) {
    if (!year)
        return dateText;
    return dateText + (hadComma ? ", " : " ") + *year;
}

std::optional<std::string> parse_word_date(std::string_view input) {
    std::string spaced(input);
    for (char &c : spaced)
        if (c == ',' || c == '-')
            c = ' ';
    const auto words = text::splitWhitespace(spaced);
    if (words.size() != 2 && words.size() != 3)
        return std::nullopt;
    std::optional<std::string> year;
    if (words.size() == 3) {
        const std::string_view digits = stripTrailingDots(text::trim(words[2]));
        if (digits.size() != 4 || !isAsciiDigits(digits))
            return std::nullopt;
        year = verbalize_year(*time::parse_u32(digits));
    }
    const bool hadComma = input.find(',') != std::string_view::npos;
    if (const auto month = parse_month(words[0])) {
        const auto day = parse_day(words[1]);
        if (!day)
            return std::nullopt;
        return with_year(std::string(*month) + " " + ordinal_word(*day), year, hadComma);
    }
    const auto day = parse_day(words[0]);
    const auto month = parse_month(words[1]);
    if (!day || !month)
        return std::nullopt;
    return with_year("the " + ordinal_word(*day) + " of " + std::string(*month), year, hadComma);
}

std::optional<std::string> parse_numeric_date(std::string_view input) {
    char separator = 0;
    for (char candidate : {'/', '-', '.'}) {
        if (std::count(input.begin(), input.end(), candidate) == 2) {
            separator = candidate;
            break;
        }
    }
    if (separator == 0)
        return std::nullopt;
    const std::size_t first = input.find(separator);
    const std::size_t second = input.find(separator, first + 1);
    const std::string_view a = text::trim(input.substr(0, first));
    const std::string_view b = text::trim(input.substr(first + 1, second - first - 1));
    const std::string_view c = text::trim(input.substr(second + 1));

    if (const auto month = parse_month(a)) {
        const auto day = parse_day(b);
        const auto year = parse_year_field(c);
        if (!day || !year)
            return std::nullopt;
        return std::string(*month) + " " + ordinal_word(*day) + " " + *year;
    }
    if (a.size() == 4 && isAsciiDigits(a)) {
        const auto monthNumber = time::parse_u32(b);
        const auto month = monthNumber ? month_num_name(*monthNumber) : std::nullopt;
        const auto day = parse_day(c);
        if (!month || !day)
            return std::nullopt;
        return std::string(*month) + " " + ordinal_word(*day) + " " + verbalize_year(*time::parse_u32(a));
    }
    const auto year = parse_year_field(c);
    const auto first_number = time::parse_u32(a);
    const auto second_number = time::parse_u32(b);
    if (!year || !first_number || !second_number)
        return std::nullopt;
    if (*first_number >= 13) {
        const auto month = month_num_name(*second_number);
        if (*first_number > 31 || !month)
            return std::nullopt;
        return "the " + ordinal_word(*first_number) + " of " + std::string(*month) + " " + *year;
    }
    const auto month = month_num_name(*first_number);
    if (!month || *second_number < 1 || *second_number > 31)
        return std::nullopt;
    return std::string(*month) + " " + ordinal_word(*second_number) + " " + *year;
}

std::optional<std::string> parse_decade(std::string_view trimmed) {
    std::string joined(trimmed);
    if (joined.ends_with(" s"))
        joined.erase(joined.size() - 2, 1);
    if (joined.size() < 2 || joined.back() != 's')
        return std::nullopt;
    std::string_view digits(joined);
    digits.remove_suffix(1);
    if (digits.starts_with('\''))
        digits.remove_prefix(1);
    if (!isAsciiDigits(digits))
        return std::nullopt;
    if (digits.size() == 4) {
        const std::uint32_t year = *time::parse_u32(digits);
        if (year < 1000 || year % 10 != 0)
            return std::nullopt;
        const std::string words = verbalize_year(year);
        const std::size_t lastBlank = words.rfind(' ');
        const std::size_t lastStart = lastBlank == std::string::npos ? 0 : lastBlank + 1;
        const auto plural = pluralize_decade_word(std::string_view(words).substr(lastStart));
        if (!plural)
            return std::nullopt;
        return words.substr(0, lastStart) + *plural;
    }
    if (digits.size() == 2) {
        const int value = (digits[0] - '0') * 10 + (digits[1] - '0');
        if (value % 10 != 0)
            return std::nullopt;
        return pluralize_decade_word(number_to_words(value));
    }
    return std::nullopt;
}

std::optional<std::string> parse_quarter(std::string_view trimmed) {
    const std::size_t q = trimmed.find_first_of("Qq");
    if (q == std::string_view::npos)
        return std::nullopt;
    const auto quarter = time::parse_u32(text::trim(trimmed.substr(0, q)));
    const std::string_view digits = text::trim(trimmed.substr(q + 1));
    if (!quarter || *quarter < 1 || *quarter > 4 || (digits.size() != 2 && digits.size() != 4) ||
        !isAsciiDigits(digits))
        return std::nullopt;
    return "the " + ordinal_word(*quarter) + " quarter of " + verbalize_year(*time::parse_u32(digits));
}

std::optional<std::string> parse_era(std::string_view trimmed) {
    const std::size_t blank = trimmed.rfind(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    std::string era;
    for (char c : text::trim(trimmed.substr(blank + 1)))
        if (c != '.')
            era += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (era != "AD" && era != "BC")
        return std::nullopt;
    const auto year = time::parse_u32(text::trim(trimmed.substr(0, blank)));
    if (!year)
        return std::nullopt;
    return verbalize_year(*year) + " " + era;
}

std::optional<std::string> parse_bare_year(std::string_view trimmed) {
    if (trimmed.size() != 4 || !isAsciiDigits(trimmed))
        return std::nullopt;
    const std::uint32_t year = *time::parse_u32(trimmed);
    if (year < 1000 || year > 2099 || year % 100 == 0)
        return std::nullopt;
    return verbalize_year(year);
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    if (auto decade = parse_decade(trimmed))
        return decade;
    if (trimmed.size() > 3 && trimmed.starts_with("the ")) {
        auto dated = parse_word_date(trimmed.substr(4));
        if (dated && dated->starts_with("the "))
            return dated;
    }
    if (auto dated = parse_word_date(trimmed))
        return dated;
    if (auto dated = parse_numeric_date(trimmed))
        return dated;
    if (auto quarter = parse_quarter(trimmed))
        return quarter;
    if (auto era = parse_era(trimmed))
        return era;
    return parse_bare_year(trimmed);
}

} // namespace lexaro::tn::en::date
