#include "lexaro/itn/en/Date.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"
#include "lexaro/itn/en/Ordinal.h"

#include <algorithm>
#include <cstdint>
#include <utility>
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

constexpr std::string_view kUnitWords[] = {"one", "two",   "three", "four", "five",
                                           "six", "seven", "eight", "nine"};
constexpr std::string_view kTwoDigitTeens[] = {"ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                               "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};

// A number from 10 to 99 said the plain way: a teen, a tens word, or a tens word and a unit.
bool isPlainTwoDigitNumber(const std::vector<std::string_view> &words) {
    if (words.size() == 1)
        return isOneOf(kTwoDigitTeens, words[0]) || isOneOf(kYearTensWords, words[0]);
    return words.size() == 2 && isOneOf(kYearTensWords, words[0]) && isOneOf(kUnitWords, words[1]);
}

// Words that can only be a year: 'two thousand ...', 'nineteen oh five', a century word and a plain
// number from ten ('twenty twenty', 'nineteen ninety five'), or a number said in hundreds or thousands.
// 'twenty five' is read as a year by parse_year_number, but after a month it is the day.
bool isPlainYear(const std::vector<std::string_view> &words) {
    const std::string joined = joinFrom(words, 0);
    const auto year = parse_year_number(joined);
    if (!year)
        return false;
    if (joined.size() >= 12 && (joined.starts_with("two thousand") || joined.starts_with("one thousand")))
        return true;
    if (words.size() >= 2 && valueOf(kCenturyWords, words[0])) {
        if (words[1] == "oh" || words[1] == "o")
            return true;
        if (isPlainTwoDigitNumber(std::vector<std::string_view>(words.begin() + 1, words.end())))
            return true;
    }
    const bool saysHundreds = std::find(words.begin(), words.end(), "hundred") != words.end() ||
                              std::find(words.begin(), words.end(), "thousand") != words.end();
    return saysHundreds && spokenNumber(joined) == year;
}

// A day said as a cardinal after the month: one word ('five', 'twelve', 'thirty') or a tens word and a
// unit ('twenty one'), from 1 to 31. The number of words it takes, and the day.
std::optional<std::pair<std::size_t, std::int64_t>> cardinalDay(const std::vector<std::string_view> &words,
                                                                std::size_t first) {
    if (first + 1 < words.size() && isOneOf(kYearTensWords, words[first]) &&
        isOneOf(kUnitWords, words[first + 1])) {
        const auto day = spokenNumber(joinFrom({words[first], words[first + 1]}, 0));
        if (day && *day >= 1 && *day <= 31)
            return std::pair<std::size_t, std::int64_t>{2, *day};
    }
    if (first < words.size())
        if (const auto day = spokenNumber(words[first]); day && *day >= 1 && *day <= 31)
            return std::pair<std::size_t, std::int64_t>{1, *day};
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
    // A day said as a cardinal: 'march twenty one', 'december thirty one twenty twenty'.
    const auto day = cardinalDay(words, 1);
    if (!day)
        return std::nullopt;
    const std::size_t afterDay = 1 + day->first;
    if (afterDay == k)
        return month + " " + std::to_string(day->second);
    const auto year = parse_year_number(joinFrom(words, afterDay));
    if (!year)
        return std::nullopt;
    return month + " " + std::to_string(day->second) + " " + std::to_string(*year);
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
        // What can only be a year is the year ('january twenty twenty'); otherwise a day comes first
        // ('january twenty five' is the twenty-fifth), and a year only where no day reads.
        const std::vector<std::string_view> afterMonth(words.begin() + 1, words.end());
        const auto year = parse_year_number(joinFrom(words, 1));
        if (year && isPlainYear(afterMonth))
            return std::string(given[0]) + " " + std::to_string(*year);
        if (auto answer = parse_month_day_year(words, given))
            return answer;
        if (year)
            return std::string(given[0]) + " " + std::to_string(*year);
    }
    return parseBareYear(lower, words);
}

} // namespace lexaro::itn::en::date
