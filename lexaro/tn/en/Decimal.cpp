#include "lexaro/tn/en/Decimal.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

namespace lexaro::tn::en::decimal {

namespace {

struct DecimalScaledNumber {
    std::string_view number;
    std::string_view scale; // empty when there is none
};

DecimalScaledNumber splitDecimalScale(std::string_view span) {
    static constexpr std::string_view kDecimalScaleWords[] = {"billion",     "million",     "trillion",
                                                              "quadrillion", "quintillion", "thousand"};
    for (std::string_view word : kDecimalScaleWords) {
        if (!span.ends_with(word))
            continue;
        const std::string_view before = text::trimEnd(span.substr(0, span.size() - word.size()));
        if (!before.empty())
            return {before, word};
    }
    const char last = span.back();
    if ((last == 'K' || last == 'M' || last == 'B' || last == 'G' || last == 'T') && span.size() >= 2 &&
        span[span.size() - 2] == ' ') {
        const std::string_view before = text::trimEnd(span.substr(0, span.size() - 1));
        if (!before.empty())
            return {before, span.substr(span.size() - 1)};
    }
    return {span, {}};
}

std::optional<std::string> writtenDecimalWords(std::string_view number) {
    const std::size_t dot = number.find('.');
    std::string_view integer = number.substr(0, dot);
    const std::string_view fraction = number.substr(dot + 1);
    const bool negative = integer.starts_with('-');
    if (negative)
        integer.remove_prefix(1);
    if (!integer.empty() && !isAsciiDigits(integer))
        return std::nullopt;
    if (!isAsciiDigits(fraction))
        return std::nullopt;
    const std::string sign = negative ? "minus " : "";
    if (integer.empty())
        return sign + "point " + spell_digits(fraction);
    const auto value = parseInt64(integer, false);
    if (!value)
        return std::nullopt;
    return sign + number_to_words(*value) + " point " + spell_digits(fraction);
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    span = text::trim(span);
    if (span.empty())
        return std::nullopt;
    const DecimalScaledNumber scaled = splitDecimalScale(span);
    std::optional<std::string> words;
    if (scaled.number.find('.') != std::string_view::npos) {
        words = writtenDecimalWords(scaled.number);
    } else if (!scaled.scale.empty()) {
        std::string_view digits = scaled.number;
        const bool negative = digits.starts_with('-');
        if (negative)
            digits.remove_prefix(1);
        if (const auto value = parseInt64(digits, false))
            words = (negative ? "minus " : "") + number_to_words(*value);
    }
    if (!words)
        return std::nullopt;
    if (scaled.scale.empty())
        return words;
    return *words + " " + std::string(scaled.scale);
}

} // namespace lexaro::tn::en::decimal
