#include "lexaro/itn/en/Decimal.h"

#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace lexaro::itn::en::decimal {

namespace {

struct DecimalScaleEnding {
    std::string_view word;
    std::size_t characters;
};

// The span's last `count` characters, in its own letter case.
std::string_view lastCharactersOfSpan(std::string_view s, std::size_t count) {
    std::size_t start = s.size();
    for (std::size_t k = 0; k < count && start > 0; ++k)
        start = text::previousCodePointStart(s, start);
    return s.substr(start);
}

std::optional<std::string> scaledDecimal(std::string_view span, std::string_view lower) {
    static constexpr DecimalScaleEnding kEndings[] = {
        {"trillion", 8}, {"billion", 7}, {"million", 7}, {"thousand", 8}};
    for (const auto &ending : kEndings) {
        if (!lower.ends_with(ending.word))
            continue;
        const std::string_view number = text::trim(lower.substr(0, lower.size() - ending.word.size()));
        const std::string scaleWord(lastCharactersOfSpan(span, ending.characters));
        if (number.find(" point ") != std::string_view::npos) {
            if (const auto d = parse_point_decimal(number))
                return *d + " " + scaleWord;
            return std::nullopt;
        }
        const auto v = cardinal::words_to_number(number);
        // A count past the 64-bit range is no match rather than a wrapped number.
        if (v && *v <= std::numeric_limits<std::int64_t>::max() &&
            *v >= std::numeric_limits<std::int64_t>::min())
            return toDecimal(*v) + " " + scaleWord;
        return std::nullopt;
    }
    return std::nullopt;
}

// Tens word then "one" to "nine": one two-digit group, so 'twenty five' after "point" is 25.
std::optional<std::int64_t> fractionTensAndOnes(const std::vector<std::string_view> &words, std::size_t k) {
    if (k + 1 >= words.size())
        return std::nullopt;
    const auto tens = cardinal::TENS().find(words[k]);
    const auto ones = cardinal::ONES().find(words[k + 1]);
    if (tens == cardinal::TENS().end() || ones == cardinal::ONES().end() || ones->second < 1 ||
        ones->second > 9)
        return std::nullopt;
    return tens->second + ones->second;
}

} // namespace

std::optional<std::string> parse_point_decimal(std::string_view lower) {
    bool negative = false;
    std::string_view rest = lower;
    if (lower.size() > 5 && lower.starts_with("minus ")) {
        negative = true;
        rest.remove_prefix(6);
    } else if (lower.size() >= 9 && lower.starts_with("negative ")) {
        negative = true;
        rest.remove_prefix(9);
    }
    std::string integerDigits;
    std::string_view fractionWords;
    if (rest.size() > 5 && rest.starts_with("point ")) {
        fractionWords = rest.substr(6);
    } else {
        const std::size_t at = rest.find(" point ");
        if (at == std::string_view::npos || rest.find(" point ", at + 1) != std::string_view::npos)
            return std::nullopt;
        const std::string_view integerWords = rest.substr(0, at);
        fractionWords = rest.substr(at + 7);
        if (!integerWords.empty()) {
            const auto value = cardinal::words_to_number(integerWords);
            if (!value)
                return std::nullopt;
            integerDigits = toDecimal(*value);
        }
    }
    const std::vector<std::string_view> words = text::splitWhitespace(fractionWords);
    std::string fractionDigits;
    for (std::size_t k = 0; k < words.size(); ++k) {
        if (const auto digit = cardinal::single_digit_char(words[k])) {
            fractionDigits.push_back(*digit);
        } else if (const auto pair = fractionTensAndOnes(words, k)) {
            fractionDigits += std::to_string(*pair);
            ++k;
        } else if (const auto value = cardinal::words_to_number(words[k])) {
            fractionDigits += toDecimal(*value);
        } else {
            return std::nullopt;
        }
    }
    if (fractionDigits.empty())
        return std::nullopt;
    return (negative ? "-" : "") + integerDigits + "." + fractionDigits;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    const std::string lower = text::toLower(trimmed);
    if (auto scaled = scaledDecimal(trimmed, lower))
        return scaled;
    return parse_point_decimal(lower);
}

} // namespace lexaro::itn::en::decimal
