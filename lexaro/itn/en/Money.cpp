#include "lexaro/itn/en/Money.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"

#include <cstdio>
#include <vector>

namespace lexaro::itn::en::money {

namespace {

constexpr std::string_view kSpokenMoneyScales[] = {"trillion", "billion", "million"};
constexpr std::string_view kSpokenLeadingDigits[] = {"one", "two",   "three", "four", "five",
                                                     "six", "seven", "eight", "nine"};

std::optional<std::int64_t> spokenAmount(std::string_view words) {
    const auto value = cardinal::words_to_number(words);
    if (!value || *value > INT64_MAX || *value < INT64_MIN)
        return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

std::string twoDigitsAtLeast(std::int64_t n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(n));
    return buffer;
}

// The digit words after a spoken "point"; at least one, so 'one point dollars' is no '$1.'.
std::optional<std::string> digitsAfterPoint(std::string_view words) {
    auto digits = parse_decimal_digits(words);
    if (!digits || digits->empty())
        return std::nullopt;
    return digits;
}

// "v.d" when the words hold one " point ", else "v"; nothing when either part fails.
std::optional<std::string> amountWithPoint(std::string_view before) {
    const std::size_t point = before.find(" point ");
    if (point == std::string_view::npos) {
        const auto v = spokenAmount(before);
        return v ? std::optional(std::to_string(*v)) : std::nullopt;
    }
    if (before.find(" point ", point + 1) != std::string_view::npos)
        return std::nullopt;
    const auto v = spokenAmount(before.substr(0, point));
    const auto d = digitsAfterPoint(before.substr(point + 7));
    if (!v || !d)
        return std::nullopt;
    return std::to_string(*v) + "." + *d;
}

// Won and yen are read only with a scale word: 'two million won' gives '₩2 million'.
std::optional<std::string> scaledForeignAmount(std::string_view lower, std::string_view currencyWord,
                                               std::string_view sign) {
    for (std::string_view scale : kSpokenMoneyScales) {
        const std::string ending = " " + std::string(scale) + " " + std::string(currencyWord);
        if (!lower.ends_with(ending))
            continue;
        std::string_view before = lower;
        while (before.ends_with(ending))
            before.remove_suffix(ending.size());
        if (const auto v = spokenAmount(before))
            return std::string(sign) + std::to_string(*v) + " " + std::string(scale);
    }
    return std::nullopt;
}

std::optional<std::string> scaledYuan(std::string_view lower) {
    for (std::string_view scale : kSpokenMoneyScales) {
        const std::string ending = " " + std::string(scale) + " yuan";
        if (!lower.ends_with(ending))
            continue;
        std::string_view before = lower;
        while (before.ends_with(ending))
            before.remove_suffix(ending.size());
        if (const auto amount = amountWithPoint(before))
            return *amount + " " + std::string(scale) + " yuan";
    }
    return std::nullopt;
}

std::optional<std::string> scaledDollars(std::string_view lower, std::string_view given) {
    for (std::string_view scale : kSpokenMoneyScales) {
        const std::string ending = " " + std::string(scale) + " dollars";
        if (!lower.ends_with(ending))
            continue;
        // The scale word keeps the speaker's letters: 'Five Million Dollars' gives '$5 Million'.
        std::string scaleAsGiven(scale);
        const auto givenWords = text::splitWhitespace(given);
        if (givenWords.size() >= 2 && text::toLower(givenWords[givenWords.size() - 2]) == scale)
            scaleAsGiven = givenWords[givenWords.size() - 2];
        if (const auto amount = amountWithPoint(lower.substr(0, lower.size() - ending.size())))
            return "$" + *amount + " " + scaleAsGiven;
    }
    return std::nullopt;
}

std::optional<std::string> dollarsWithPoint(std::string_view lower) {
    if (lower.size() < 8 || !lower.ends_with(" dollars"))
        return std::nullopt;
    const std::string_view words = lower.substr(0, lower.size() - 8);
    const std::size_t point = words.find(" point ");
    if (point == std::string_view::npos)
        return std::nullopt;
    const auto digits = digitsAfterPoint(words.substr(point + 7));
    if (!digits)
        return std::nullopt;
    const std::string_view wholeWords = words.substr(0, point);
    if (text::trim(wholeWords).empty())
        return "$." + *digits;
    const auto whole = spokenAmount(wholeWords);
    if (!whole)
        return std::nullopt;
    return "$" + std::to_string(*whole) + "." + *digits;
}

std::optional<std::string> pointFirstDollars(std::string_view lower) {
    if (lower.size() < 14 || !lower.starts_with("point ") || !lower.ends_with(" dollars"))
        return std::nullopt;
    const auto digits = digitsAfterPoint(lower.substr(6, lower.size() - 14));
    if (!digits)
        return std::nullopt;
    return "$." + *digits;
}

// The dollar words and the cent words of a phrase that names both.
struct DollarsAndCentWords {
    std::string_view dollars;
    std::string_view cents;
    bool centsNamed; // the phrase ends in " cents" or " cent"
};

// 'five dollars and twenty five cents': each connector that occurs with cents named after it.
std::vector<DollarsAndCentWords> connectorForms(std::string_view lower) {
    std::vector<DollarsAndCentWords> forms;
    for (std::string_view connector : {" united states dollars and ", " dollar and ", " dollars and "}) {
        const std::size_t at = lower.find(connector);
        if (at == std::string_view::npos)
            continue;
        std::string_view cents = lower.substr(at + connector.size());
        if (!cents.ends_with(" cents") && !cents.ends_with(" cent"))
            continue;
        if (cents.ends_with(" cents"))
            cents.remove_suffix(6);
        if (cents.ends_with(" cent"))
            cents.remove_suffix(5);
        forms.push_back({lower.substr(0, at), cents, true});
    }
    return forms;
}

// 'five dollars twenty five cents' or 'five dollars fifty'.
std::optional<DollarsAndCentWords> dollarsThenCentsForm(std::string_view lower) {
    const std::size_t at = lower.find(" dollars ");
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view after = lower.substr(at + 9);
    const bool centsNamed = after.size() > 5 && lower.ends_with(" cents");
    if (centsNamed)
        after.remove_suffix(6);
    return DollarsAndCentWords{lower.substr(0, at), after, centsNamed};
}

// Cents of a hundred or more are no cents of a dollar amount: 'five dollars and one hundred cents'.
std::optional<std::string> dollarsAndCents(const DollarsAndCentWords &words) {
    const auto dollars = spokenAmount(words.dollars);
    const auto cents = spokenAmount(words.cents);
    if (!dollars || !cents || *cents < 0 || *cents > 99)
        return std::nullopt;
    return "$" + std::to_string(*dollars) + "." + twoDigitsAtLeast(*cents);
}

// Both parts read as numbers, but the cents are too many to be a dollar amount's cents.
bool centsPastADollar(const DollarsAndCentWords &words) {
    const auto cents = spokenAmount(words.cents);
    return spokenAmount(words.dollars) && cents && *cents > 99;
}

std::optional<std::string> dollarsConnectorCents(std::string_view lower) {
    for (const DollarsAndCentWords &form : connectorForms(lower))
        if (auto answer = dollarsAndCents(form))
            return answer;
    return std::nullopt;
}

std::optional<std::string> dollarsThenCents(std::string_view lower) {
    const auto form = dollarsThenCentsForm(lower);
    if (!form)
        return std::nullopt;
    if (!form->centsNamed) {
        const auto cents = spokenAmount(form->cents);
        if (!cents || *cents < 1 || *cents > 99)
            return std::nullopt;
    }
    return dollarsAndCents(*form);
}

std::optional<std::string> wholeDollars(std::string_view lower) {
    if (lower == "one dollar")
        return "$1";
    for (std::string_view ending : {" dollars", " dollar"}) {
        if (lower.ends_with(ending)) {
            const auto amount = parse_money_number(lower.substr(0, lower.size() - ending.size()));
            return amount ? std::optional("$" + std::to_string(*amount)) : std::nullopt;
        }
    }
    return std::nullopt;
}

// A hundred cents or more are carried into dollars: 'two hundred fifty cents' gives '$2.50'.
std::optional<std::string> centsAlone(std::string_view lower) {
    if (lower == "one cent")
        return "$0.01";
    if (!lower.ends_with(" cents"))
        return std::nullopt;
    const auto cents = spokenAmount(lower.substr(0, lower.size() - 6));
    if (!cents || *cents < 0)
        return std::nullopt;
    return "$" + std::to_string(*cents / 100) + "." + twoDigitsAtLeast(*cents % 100);
}

} // namespace

std::optional<std::string> parse_decimal_digits(std::string_view words) {
    std::string digits;
    for (std::string_view word : text::splitWhitespace(words)) {
        const auto digit = cardinal::single_digit_char(word);
        if (!digit)
            return std::nullopt;
        digits += *digit;
    }
    return digits;
}

std::optional<std::int64_t> parse_money_number(std::string_view text) {
    const auto words = text::splitWhitespace(text);
    if (words.size() >= 2 && words.back() == "hundred") {
        bool bigScaleBefore = false;
        for (std::size_t i = 0; i + 1 < words.size(); ++i) {
            const auto scale = cardinal::SCALES().find(words[i]);
            bigScaleBefore = bigScaleBefore || (scale != cardinal::SCALES().end() && scale->second >= 1000);
        }
        // 'one thousand two hundred' is read whole; only 'twelve hundred' multiplies its words by 100.
        if (bigScaleBefore)
            return spokenAmount(text);
        const auto v =
            spokenAmount(text::join(std::vector<std::string_view>(words.begin(), words.end() - 1), " "));
        if (!v || *v > INT64_MAX / 100 || *v < INT64_MIN / 100)
            return std::nullopt;
        return *v * 100;
    }
    if (words.size() >= 2) {
        for (std::size_t b = 0; b < std::size(kSpokenLeadingDigits); ++b) {
            if (words[0] != kSpokenLeadingDigits[b])
                continue;
            const auto r =
                spokenAmount(text::join(std::vector<std::string_view>(words.begin() + 1, words.end()), " "));
            if (r && *r >= 10 && *r <= 99)
                return static_cast<std::int64_t>(b + 1) * 100 + *r;
        }
    }
    return spokenAmount(text);
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view given = text::trim(span);
    const std::string lower = text::toLower(given);
    if (lower == "one dollars")
        return std::nullopt;
    if (auto answer = scaledForeignAmount(lower, "won", "₩"))
        return answer;
    if (auto answer = scaledForeignAmount(lower, "yen", "¥"))
        return answer;
    if (auto answer = scaledYuan(lower))
        return answer;
    if (auto answer = scaledDollars(lower, given))
        return answer;
    if (auto answer = dollarsWithPoint(lower))
        return answer;
    if (auto answer = pointFirstDollars(lower))
        return answer;
    if (auto answer = dollarsConnectorCents(lower))
        return answer;
    if (auto answer = dollarsThenCents(lower))
        return answer;
    if (auto answer = wholeDollars(lower))
        return answer;
    return centsAlone(lower);
}

bool is_refused_amount(std::string_view span) {
    const std::string lower = text::toLower(text::trim(span));
    for (const DollarsAndCentWords &form : connectorForms(lower))
        if (centsPastADollar(form))
            return true;
    const auto form = dollarsThenCentsForm(lower);
    return form && centsPastADollar(*form);
}

} // namespace lexaro::itn::en::money
