#include "lexaro/itn/en/Cardinal.h"

#include "lexaro/Text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <span>

namespace lexaro::itn::en::cardinal {

namespace {

struct CardinalWords {
    std::string lowered; // owns the text the words point into
    std::vector<std::string_view> words;
};

// Lower-cases, splits and drops "a" and "and".
CardinalWords cardinalWordsOf(std::string_view text) {
    CardinalWords out;
    out.lowered = text::toLower(text);
    for (std::string_view word : text::splitWhitespace(out.lowered))
        if (word != "a" && word != "and")
            out.words.push_back(word);
    return out;
}

// Reads the digits of an all-digit-word run of two or more words, or says it is not one.
std::optional<std::optional<i128>> digitRunValue(std::span<const std::string_view> words) {
    if (words.size() < 2)
        return std::nullopt;
    std::string digits;
    for (std::string_view word : words) {
        const auto digit = single_digit_char(word);
        if (!digit)
            return std::nullopt;
        digits.push_back(*digit);
    }
    const auto value = parseDigits(digits, static_cast<u128>(kI128Max));
    return value ? std::optional<i128>(static_cast<i128>(*value)) : std::optional<i128>();
}

std::optional<std::int64_t> lookUpCardinal(const std::unordered_map<std::string_view, std::int64_t> &table,
                                           std::string_view word) {
    const auto found = table.find(word);
    return found == table.end() ? std::nullopt : std::optional<std::int64_t>(found->second);
}

// The value of a teen or tens word followed by "hundred", which starts a hundreds chain.
std::optional<std::int64_t> hundredsLead(std::span<const std::string_view> words) {
    if (words.size() < 2 || words[1] != "hundred")
        return std::nullopt;
    auto first = lookUpCardinal(ONES(), words[0]);
    if (first && (*first < 11 || *first > 99))
        first.reset();
    if (!first)
        first = lookUpCardinal(TENS(), words[0]);
    return first;
}

// The arithmetic of a reading: none once a value leaves the signed 128-bit range. Every step adds or
// multiplies non-negative values, so a reading whose end value fits never passes the limit on the way,
// and one that does not fit is no number (a wrapped one could come out negative, or as '--' after
// "minus").
std::optional<u128> addWithinRange(u128 a, u128 b) {
    const auto limit = static_cast<u128>(kI128Max);
    if (a > limit || b > limit - a)
        return std::nullopt;
    return a + b;
}

std::optional<u128> multiplyWithinRange(u128 a, u128 b) {
    const auto limit = static_cast<u128>(kI128Max);
    if (a > limit || (b != 0 && a > limit / b))
        return std::nullopt;
    return a * b;
}

// The words of one two-digit group of a year ('nineteen', 'eighty four'): its value, or none.
std::optional<std::int64_t> twoDigitGroup(std::span<const std::string_view> words) {
    if (words.size() == 1) {
        if (const auto t = lookUpCardinal(TENS(), words[0]))
            return *t;
        const auto v = lookUpCardinal(ONES(), words[0]);
        return v && *v >= 10 ? v : std::nullopt;
    }
    const auto t = words.size() == 2 ? lookUpCardinal(TENS(), words[0]) : std::nullopt;
    const auto v = t ? lookUpCardinal(ONES(), words[1]) : std::nullopt;
    return v && *v >= 1 && *v <= 9 ? std::optional<std::int64_t>(*t + *v) : std::nullopt;
}

// Two two-digit groups side by side are how years and model numbers are spoken ('nineteen eighty
// four', 'twenty twenty'): written one after the other, never added.
std::optional<i128> yearPairReading(std::span<const std::string_view> words) {
    for (std::size_t cut = 1; cut < words.size() && cut <= 2; ++cut) {
        const auto first = twoDigitGroup(words.first(cut));
        const auto second = twoDigitGroup(words.subspan(cut));
        if (first && second && *first >= 11)
            return static_cast<i128>(*first) * 100 + *second;
    }
    return std::nullopt;
}

// Word by word, in the order a number is spoken: within a group of a scale, hundreds, then tens, then
// ones or a teen; scales of a thousand or more from the largest down. Words out of that order are no
// sum ('nine ten eleven' is not 30).
std::optional<i128> accumulateCardinal(std::span<const std::string_view> words) {
    enum class Slot { start, hundreds, tens, ones };
    const auto &scales = SCALES();
    std::optional<u128> total = 0, current = 0;
    Slot slot = Slot::start;
    std::optional<i128> lastScale;
    for (std::string_view word : words) {
        if (const auto v = lookUpCardinal(ONES(), word)) {
            const bool inOrder = slot == Slot::start || (slot == Slot::hundreds && *v > 0) ||
                                 (slot == Slot::tens && *v >= 1 && *v <= 9);
            if (!inOrder)
                return yearPairReading(words);
            current = addWithinRange(*current, static_cast<u128>(*v));
            slot = Slot::ones;
        } else if (const auto t = lookUpCardinal(TENS(), word)) {
            if (slot != Slot::start && slot != Slot::hundreds)
                return yearPairReading(words);
            current = addWithinRange(*current, static_cast<u128>(*t));
            slot = Slot::tens;
        } else if (word == "hundred") {
            if (slot == Slot::hundreds || *current >= 100)
                return std::nullopt;
            current = multiplyWithinRange(*current == 0 ? 1 : *current, 100);
            slot = Slot::hundreds;
        } else if (const auto scale = scales.find(word); scale != scales.end() && scale->second >= 1000) {
            if (lastScale && scale->second >= *lastScale)
                return std::nullopt;
            const auto group =
                multiplyWithinRange(*current == 0 ? 1 : *current, static_cast<u128>(scale->second));
            total = group ? addWithinRange(*total, *group) : std::nullopt;
            current = 0;
            slot = Slot::start;
            lastScale = scale->second;
        } else {
            return std::nullopt;
        }
        if (!total || !current)
            return std::nullopt;
    }
    const auto sum = addWithinRange(*total, *current);
    return sum ? std::optional<i128>(static_cast<i128>(*sum)) : std::nullopt;
}

} // namespace

const std::unordered_map<std::string_view, std::int64_t> &ONES() {
    // Never freed, like the other tables here: calls on other threads may still read them while the
    // process exits.
    static const auto &table = *new const std::unordered_map<std::string_view, std::int64_t>{
        {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
        {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
        {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
        {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}};
    return table;
}

const std::unordered_map<std::string_view, std::int64_t> &TENS() {
    static const auto &table = *new const std::unordered_map<std::string_view, std::int64_t>{
        {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
        {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90}};
    return table;
}

const std::unordered_map<std::string_view, i128> &SCALES() {
    static const auto &table = *new const std::unordered_map<std::string_view, i128>{
        {"hundred", 100},
        {"thousand", 1'000},
        {"million", 1'000'000},
        {"billion", 1'000'000'000},
        {"trillion", 1'000'000'000'000},
        {"quadrillion", 1'000'000'000'000'000},
        {"quintillion", 1'000'000'000'000'000'000},
        {"sextillion", static_cast<i128>(1'000'000'000'000'000'000) * 1'000},
        {"lakh", 100'000},
        {"crore", 10'000'000}};
    return table;
}

std::optional<char> single_digit_char(std::string_view word) {
    if (word == "o" || word == "oh" || word == "zero")
        return '0';
    static constexpr std::string_view kDigitNames[] = {"one", "two",   "three", "four", "five",
                                                       "six", "seven", "eight", "nine"};
    for (std::size_t k = 0; k < std::size(kDigitNames); ++k)
        if (word == kDigitNames[k])
            return static_cast<char>('1' + k);
    return std::nullopt;
}

std::optional<i128> grammatical_words_to_number(const std::vector<std::string_view> &words) {
    // 'fifteen hundred <rest>' is 1500 plus the reading of the rest, which may itself start the same
    // way. The chain is walked in a loop, innermost rest first, so a long text cannot exhaust the stack.
    struct HundredLevel {
        std::size_t start;
        std::int64_t first;
    };
    std::vector<HundredLevel> levels;
    std::optional<i128> result;
    std::size_t i = 0;
    while (true) {
        const std::span<const std::string_view> rest(words.begin() + static_cast<std::ptrdiff_t>(i),
                                                     words.end());
        // A rest is read as a whole text would be, so an all-digit-word rest is a digit run. It is never
        // empty: a level is only taken with words after "hundred".
        if (i > 0)
            if (const auto run = digitRunValue(rest)) {
                result = *run;
                break;
            }
        const auto first = hundredsLead(rest);
        if (first && rest.size() == 2) {
            result = static_cast<i128>(*first) * 100;
            break;
        }
        if (!first) {
            result = accumulateCardinal(rest);
            break;
        }
        levels.push_back({i, *first});
        i += 2;
    }
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        if (result) {
            const auto sum =
                addWithinRange(static_cast<u128>(level->first) * 100, static_cast<u128>(*result));
            // Past the range here is past it for every outer level too.
            if (!sum)
                return std::nullopt;
            result = static_cast<i128>(*sum);
        } else {
            const std::span<const std::string_view> rest(
                words.begin() + static_cast<std::ptrdiff_t>(level->start), words.end());
            result = accumulateCardinal(rest);
            // Accumulation fails on an unknown word, which every outer level holds too, or past the
            // range, which every outer level's longer reading passes as well.
            if (!result)
                return std::nullopt;
        }
    }
    return result;
}

std::optional<i128> words_to_number(std::string_view text) {
    const CardinalWords cw = cardinalWordsOf(text);
    if (cw.words.empty())
        return std::nullopt;
    if (const auto run = digitRunValue(cw.words))
        return *run;
    return grammatical_words_to_number(cw.words);
}

std::optional<i128> words_to_number_aviation(std::string_view text) {
    const CardinalWords cw = cardinalWordsOf(text);
    const auto &words = cw.words;
    if (words.empty())
        return std::nullopt;
    if (const auto run = digitRunValue(words))
        return *run;
    const auto &scales = SCALES();
    if (std::any_of(words.begin(), words.end(), [&](std::string_view w) { return scales.contains(w); }))
        return grammatical_words_to_number(words);
    const auto &ones = ONES();
    const auto &tens = TENS();
    std::vector<std::int64_t> groups;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (const auto t = lookUpCardinal(tens, words[k])) {
            const auto next = k + 1 < words.size() ? lookUpCardinal(ones, words[k + 1]) : std::nullopt;
            if (next && *next >= 1 && *next <= 9) {
                groups.push_back(*t + *next);
                ++k;
            } else {
                groups.push_back(*t);
            }
        } else if (const auto v = lookUpCardinal(ones, words[k])) {
            groups.push_back(*v);
        } else {
            return grammatical_words_to_number(words);
        }
    }
    if (groups.size() == 1)
        return grammatical_words_to_number(words);
    std::string digits;
    for (std::int64_t group : groups)
        digits += std::to_string(group);
    const auto value = parseDigits(digits, static_cast<u128>(kI128Max));
    return value ? std::optional<i128>(static_cast<i128>(*value)) : std::nullopt;
}

std::optional<std::string> parse_with_reading(std::string_view span, NumberReader reader) {
    const std::string_view trimmed = text::trim(span);
    const std::string lower = text::toLower(trimmed);
    if (lower == "zero")
        return std::string(trimmed);
    if (lower == "twelve" && trimmed.find(' ') == std::string_view::npos) {
        std::size_t pos = 0;
        const char32_t first = text::nextCodePoint(trimmed, pos);
        const bool upper = (first >= U'A' && first <= U'Z') || (first >= 0xC0 && u_isUUppercase(first));
        if (upper)
            return std::string(trimmed);
    }
    std::string_view rest = lower;
    bool negative = false;
    if (rest.starts_with("minus ")) {
        negative = true;
        rest.remove_prefix(6);
    } else if (rest.starts_with("negative ")) {
        negative = true;
        rest.remove_prefix(9);
    }
    const auto value = reader(rest);
    if (!value)
        return std::nullopt;
    return (negative ? "-" : "") + toDecimal(*value);
}

} // namespace lexaro::itn::en::cardinal
