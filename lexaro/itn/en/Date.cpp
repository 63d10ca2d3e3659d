#include "lexaro/itn/en/Date.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"
#include "lexaro/itn/en/Ordinal.h"

#include <cstdint>
#include <vector>

namespace lexaro::itn::en::date {

namespace {

constexpr std::string_view kSpokenMonths[] = {"january",   "february", "march",    "april",
                                              "may",       "june",     "july",     "august",
                                              "september", "october",  "november", "december"};

struct SpokenWordValue {
    std::string_view word;
    std::int64_t value;
};
constexpr SpokenWordValue kCenturyWords[] = {
    {"eleven", 1100},  {"twelve", 1200},    {"thirteen", 1300}, {"fourteen", 1400}, {"fifteen", 1500},
    {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900}, {"twenty", 2000}};
constexpr SpokenWordValue kDecadeWords[] = {{"twenties", 20}, {"thirties", 30}, {"forties", 40},
                                            {"fifties", 50},  {"sixties", 60},  {"seventies", 70},
                                            {"eighties", 80}, {"nineties", 90}};
constexpr SpokenWordValue kDecadePrefixes[] = {{"ten", 10},      {"eleven", 11},    {"twelve", 12},
                                               {"thirteen", 13}, {"fourteen", 14},  {"fifteen", 15},
                                               {"sixteen", 16},  {"seventeen", 17}, {"eighteen", 18},
                                               {"nineteen", 19}, {"twenty", 20},    {"twenty one", 21}};

struct SpokenAffix {
    std::string_view spoken;
    std::string_view written;
};
constexpr SpokenAffix kQuarterPrefixes[] = {{"first quarter of ", "Q1"},
                                            {"second quarter of ", "Q2"},
                                            {"third quarter of ", "Q3"},
                                            {"fourth quarter of ", "Q4"}};
constexpr SpokenAffix kEraSuffixes[] = {{" b c", "BC"}, {" bc", "BC"}, {" a d", "AD"}, {" ad", "AD"}};

constexpr std::string_view kTeenWords[] = {"eleven",  "twelve",    "thirteen", "fourteen", "fifteen",
                                           "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::string_view kYearTensWords[] = {"twenty", "thirty",  "forty",  "fifty",
                                               "sixty",  "seventy", "eighty", "ninety"};

template <std::size_t N> bool isOneOf(const std::string_view (&table)[N], std::string_view word) {
    for (std::string_view entry : table)
        if (entry == word)
            return true;
    return false;
}

template <std::size_t N>
std::optional<std::int64_t> valueOf(const SpokenWordValue (&table)[N], std::string_view word) {
    for (const auto &entry : table)
        if (entry.word == word)
            return entry.value;
    return std::nullopt;
}

// Values outside the 64-bit range are no year or day.
std::optional<std::int64_t> spokenNumber(std::string_view words) {
    const auto value = cardinal::words_to_number(words);
    if (!value || *value > INT64_MAX || *value < INT64_MIN)
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// A year past the 64-bit range is no year rather than a wrapped one.
std::optional<std::int64_t> yearAfter(std::int64_t base, std::optional<std::int64_t> n) {
    std::int64_t year = 0;
    if (!n || __builtin_add_overflow(base, *n, &year))
        return std::nullopt;
    return year;
}

std::optional<std::string_view> find_month(std::string_view word) {
    for (std::string_view month : kSpokenMonths)
        if (month == word)
            return month;
    return std::nullopt;
}

std::string joinFrom(const std::vector<std::string_view> &words, std::size_t first) {
    return text::join(
        std::vector<std::string_view>(words.begin() + static_cast<std::ptrdiff_t>(first), words.end()), " ");
}

std::optional<std::int64_t> parse_year_number(std::string_view t) {
    const auto words = text::splitWhitespace(t);
    if (words.empty())
        return std::nullopt;
    for (const auto &[prefix, base] :
         {SpokenWordValue{"two thousand", 2000}, SpokenWordValue{"one thousand", 1000}}) {
        if (t.size() < 12 || !t.starts_with(prefix))
            continue;
        std::string_view rest = text::trim(t.substr(12));
        if (base == 2000)
            while (rest.starts_with("and ")) // 'two thousand and five'
                rest = text::trim(rest.substr(4));
        if (rest.empty())
            return base;
        return yearAfter(base, spokenNumber(rest));
    }
    if (words.size() >= 2) {
        if (const auto century = valueOf(kCenturyWords, words[0])) {
            const std::string r = joinFrom(words, 1);
            const std::string_view rv = r;
            std::optional<std::string_view> afterOh;
            if (rv.size() > 2 && rv.starts_with("oh "))
                afterOh = rv.substr(3);
            else if (rv.starts_with("o "))
                afterOh = rv.substr(2);
            if (afterOh)
                return yearAfter(*century, spokenNumber(*afterOh));
            if (const auto n = spokenNumber(rv); n && *n < 100)
                return yearAfter(*century, n);
        }
    }
    const auto whole = spokenNumber(t);
    if (whole && *whole >= 100 && *whole <= 9999)
        return whole;
    return std::nullopt;
}

std::optional<std::string> parseQuarter(std::string_view lower) {
    if (lower.size() <= 16)
        return std::nullopt;
    for (const auto &quarter : kQuarterPrefixes)
        if (lower.starts_with(quarter.spoken))
            if (const auto year = parse_year_number(lower.substr(quarter.spoken.size())))
                return std::string(quarter.written) + " " + std::to_string(*year);
    return std::nullopt;
}

std::optional<std::string> parseEra(std::string_view lower) {
    for (const auto &era : kEraSuffixes) {
        if (lower.size() <= era.spoken.size() || !lower.ends_with(era.spoken))
            continue;
        const std::string_view p = lower.substr(0, lower.size() - era.spoken.size());
        const auto words = text::splitWhitespace(p);
        std::optional<i128> year;
        if (words.size() >= 2) {
            // Century and year only where the words say so: 'nineteen ninety' and 'twenty twenty', but
            // 'forty four' is forty-four.
            const auto a = spokenNumber(words[0]);
            const auto b = spokenNumber(joinFrom(words, 1));
            if (a && b && *a >= 1 && *a <= 99 && *b <= 99 && (isOneOf(kTeenWords, words[0]) || *b >= 10))
                year = static_cast<i128>(*a * 100 + *b);
        }
        if (!year)
            year = cardinal::words_to_number(p);
        if (!year)
            return std::nullopt;
        return toDecimal(*year) + std::string(era.written);
    }
    return std::nullopt;
}

std::optional<std::string> parseDecade(std::string_view lower) {
    for (const auto &decade : kDecadeWords) {
        if (!lower.ends_with(decade.word))
            continue;
        const std::string_view p = text::trim(lower.substr(0, lower.size() - decade.word.size()));
        if (p.empty())
            return std::to_string(decade.value) + "s";
        if (const auto century = valueOf(kDecadePrefixes, p))
            return std::to_string(*century) + std::to_string(decade.value) + "s";
        return std::nullopt;
    }
    return std::nullopt;
}

// The digits of an ordinal's answer: 'fifth' gives '5'.
std::optional<std::string> ordinalDay(std::string_view words) {
    const auto written = ordinal::parse(words);
    if (!written)
        return std::nullopt;
    std::string digits;
    for (char c : *written)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

std::optional<std::string> parse_day_of_month(std::string_view lower,
                                              const std::vector<std::string_view> &given) {
    if (!lower.starts_with("the "))
        return std::nullopt;
    const std::string_view rest = lower.substr(4);
    const std::size_t of = rest.find(" of ");
    if (of == std::string_view::npos)
        return std::nullopt;
    const auto day = ordinalDay(rest.substr(0, of));
    const auto monthWords = text::splitWhitespace(rest.substr(of + 4));
    if (!day || monthWords.empty())
        return std::nullopt;
    const auto month = find_month(monthWords[0]);
    if (!month)
        return std::nullopt;
    std::string monthAsGiven(*month);
    for (std::string_view word : given) {
        if (text::toLower(word) == *month) {
            monthAsGiven = word;
            break;
        }
    }
    if (monthWords.size() == 1)
        return *day + " " + monthAsGiven;
    const auto year = parse_year_number(joinFrom(monthWords, 1));
    if (!year)
        return std::nullopt;
    return *day + " " + monthAsGiven + " " + std::to_string(*year);
}

std::optional<std::string> parse_month_day_year(const std::vector<std::string_view> &words,
                                                const std::vector<std::string_view> &given) {
    const std::size_t k = words.size();
    const std::string month(given[0]);
    for (std::size_t i = 2; i <= std::min<std::size_t>(k, 4); ++i) {
        const auto day = ordinalDay(text::join(
            std::vector<std::string_view>(words.begin() + 1, words.begin() + static_cast<std::ptrdiff_t>(i)),
            " "));
        if (!day)
            continue;
        if (i == k)
            return month + " " + *day;
        if (const auto year = parse_year_number(joinFrom(words, i)))
            return month + " " + *day + " " + std::to_string(*year);
    }
    const auto day = spokenNumber(words[1]);
    if (!day || *day < 1 || *day > 31)
        return std::nullopt;
    if (k == 2)
        return month + " " + std::to_string(*day);
    const auto year = parse_year_number(joinFrom(words, 2));
    if (!year)
        return std::nullopt;
    return month + " " + std::to_string(*day) + " " + std::to_string(*year);
}

std::optional<std::string> parseBareYear(std::string_view lower, const std::vector<std::string_view> &words) {
    bool isYear = false;
    if (lower.size() >= 12 && (lower.starts_with("two thousand") || lower.starts_with("one thousand")))
        isYear = true;
    else if (words.size() == 2)
        isYear = (isOneOf(kTeenWords, words[0]) && (words[1] == "ten" || isOneOf(kTeenWords, words[1]) ||
                                                    isOneOf(kYearTensWords, words[1]))) ||
                 (words[0] == "twenty" && (words[1] == "ten" || isOneOf(kTeenWords, words[1])));
    else if (words.size() >= 3)
        isYear = isOneOf(kTeenWords, words[0]) || words[0] == "twenty";
    if (!isYear)
        return std::nullopt;
    const auto year = parse_year_number(lower);
    if (!year)
        return std::nullopt;
    return std::to_string(*year);
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    const std::string lower = text::toLower(trimmed);
    const auto words = text::splitWhitespace(lower);
    const auto given = text::splitWhitespace(trimmed);
    if (auto answer = parseQuarter(lower))
        return answer;
    if (auto answer = parseEra(lower))
        return answer;
    if (auto answer = parseDecade(lower))
        return answer;
    if (auto answer = parse_day_of_month(lower, given))
        return answer;
    if (words.size() >= 2 && find_month(words[0]) && given.size() == words.size()) {
        if (const auto year = parse_year_number(joinFrom(words, 1)))
            return std::string(given[0]) + " " + std::to_string(*year);
        if (auto answer = parse_month_day_year(words, given))
            return answer;
    }
    return parseBareYear(lower, words);
}

} // namespace lexaro::itn::en::date
