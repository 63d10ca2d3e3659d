#include "lexaro/tn/en/Money.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

namespace lexaro::tn::en::money {

namespace {

struct Currency {
    std::string_view sign;
    std::string_view majorSingular, majorPlural, minorSingular, minorPlural;
};
constexpr Currency kCurrencies[] = {{"US$", "us dollar", "us dollars", "cent", "cents"},
                                    {"$", "dollar", "dollars", "cent", "cents"},
                                    {"€", "euro", "euros", "cent", "cents"},
                                    {"£", "pound", "pounds", "penny", "pence"},
                                    {"¥", "yen", "yen", "sen", "sen"},
                                    {"₩", "won", "won", "jeon", "jeon"}};

constexpr std::string_view kMoneyScaleWords[] = {"trillion", "billion", "million", "thousand"};

struct MoneyScaleLetter {
    char letter;
    std::string_view word;
};
constexpr MoneyScaleLetter kMoneyScaleLetters[] = {
    {'t', "trillion"}, {'b', "billion"}, {'m', "million"}, {'k', "thousand"}};

struct PerUnit {
    std::string_view suffix;
    std::string_view word;
};
constexpr PerUnit kPerUnits[] = {{"d", "day"},   {"mo", "month"},   {"yr", "year"},   {"wk", "week"},
                                 {"hr", "hour"}, {"sec", "second"}, {"min", "minute"}};

// Digits with "," and "."; at least one digit, so separators alone ('$.') name no amount.
bool isMoneyNumberText(std::string_view s) {
    bool digit = false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || c == ',' || c == '.'))
            return false;
        digit = digit || (c >= '0' && c <= '9');
    }
    return digit;
}

std::string withoutCommas(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != ',')
            out += c;
    return out;
}

std::optional<std::int64_t> moneyInteger(std::string_view digits) {
    return parseInt64(digits, false);
}

// "one" and the singular for 1, else the amount and the plural.
std::string unitPhrase(std::int64_t n, std::string_view singular, std::string_view plural) {
    if (n == 1)
        return "one " + std::string(singular);
    return amount_words(n) + " " + std::string(plural);
}

std::optional<std::string> scaledAmount(std::string_view number, std::string_view scale,
                                        const Currency &currency) {
    const std::string tail = " " + std::string(scale) + " " + std::string(currency.majorPlural);
    const std::size_t dot = number.find('.');
    if (dot != std::string_view::npos) {
        const auto whole = parseInt64(number.substr(0, dot), true);
        const std::string_view fraction = number.substr(dot + 1);
        // Only digits after the point, as for an amount without a scale: '$5.m', '$1.2.3m' and
        // '$1.2,5m' are no amounts.
        if (!whole || !isAsciiDigits(fraction))
            return std::nullopt;
        return number_to_words(*whole) + " point " + spell_digits(fraction) + tail;
    }
    const auto value = moneyInteger(withoutCommas(number));
    if (!value)
        return std::nullopt;
    return number_to_words(*value) + tail;
}

std::optional<std::string> decimalAmount(std::string_view amount, const Currency &currency) {
    const std::size_t dot = amount.find('.');
    const std::string wholeText = withoutCommas(amount.substr(0, dot));
    const std::string_view minor = amount.substr(dot + 1);
    // '$1.2.3' and '$1.5,0' are no amounts.
    if (!minor.empty() && !isAsciiDigits(minor))
        return std::nullopt;
    std::string_view significant = minor;
    while (!significant.empty() && significant.back() == '0')
        significant.remove_suffix(1);
    std::optional<std::int64_t> whole = std::int64_t{0};
    if (!wholeText.empty())
        whole = moneyInteger(wholeText);
    if (!whole)
        return std::nullopt;
    if (significant.size() > 2) {
        const std::string spoken = spell_digits(minor) + " " + std::string(currency.majorPlural);
        if (wholeText.empty())
            return "point " + spoken;
        return amount_words(*whole) + " point " + spoken;
    }
    std::int64_t cents = 0;
    if (significant.size() == 1)
        cents = (significant[0] - '0') * 10;
    else if (significant.size() == 2)
        cents = (significant[0] - '0') * 10 + (significant[1] - '0');
    if (*whole == 0 && cents == 0)
        return "zero " + std::string(currency.majorPlural);
    if (cents == 0)
        return unitPhrase(*whole, currency.majorSingular, currency.majorPlural);
    const std::string minorPhrase = unitPhrase(cents, currency.minorSingular, currency.minorPlural);
    if (*whole == 0)
        return minorPhrase;
    return unitPhrase(*whole, currency.majorSingular, currency.majorPlural) + " " + minorPhrase;
}

} // namespace

std::string amount_words(std::int64_t n) {
    if (n <= 0)
        return number_to_words(n);
    if (n < 1000)
        return number_to_words_and(static_cast<u128>(n));
    const std::int64_t rest = n % 1000;
    const std::string head = number_to_words(n - rest);
    if (rest == 0)
        return head;
    if (rest >= 100)
        return head + " " + number_to_words_and(static_cast<u128>(rest));
    return head + " and " + number_to_words(rest);
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    if (trimmed.empty())
        return std::nullopt;
    if (const std::size_t slash = trimmed.find('/'); slash != std::string_view::npos) {
        const std::string_view suffix = text::trim(trimmed.substr(slash + 1));
        for (const auto &unit : kPerUnits)
            if (suffix == unit.suffix)
                if (const auto words = parse(text::trim(trimmed.substr(0, slash))))
                    return *words + " per " + std::string(unit.word);
    }
    const Currency *currency = nullptr;
    for (const auto &candidate : kCurrencies) {
        if (trimmed.starts_with(candidate.sign)) {
            currency = &candidate;
            break;
        }
    }
    if (currency == nullptr)
        return std::nullopt;
    const std::string_view amount = text::trim(trimmed.substr(currency->sign.size()));
    if (amount.empty())
        return std::nullopt;

    for (std::string_view scale : kMoneyScaleWords) {
        if (!amount.ends_with(scale))
            continue;
        const std::string_view number = text::trimEnd(amount.substr(0, amount.size() - scale.size()));
        if (isMoneyNumberText(number))
            return scaledAmount(number, scale, *currency);
    }
    const char last = amount.back();
    for (const auto &letter : kMoneyScaleLetters) {
        if (last != letter.letter && last != letter.letter - 'a' + 'A')
            continue;
        const std::string_view number = text::trimEnd(amount.substr(0, amount.size() - 1));
        if (isMoneyNumberText(number))
            return scaledAmount(number, letter.word, *currency);
    }
    if (!isMoneyNumberText(amount))
        return std::nullopt;
    if (amount.find('.') != std::string_view::npos)
        return decimalAmount(amount, *currency);
    const auto value = moneyInteger(withoutCommas(amount));
    if (!value)
        return std::nullopt;
    return amount_words(*value) + " " +
           std::string(*value == 1 ? currency->majorSingular : currency->majorPlural);
}

} // namespace lexaro::tn::en::money
