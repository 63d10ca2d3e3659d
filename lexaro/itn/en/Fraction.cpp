#include "lexaro/itn/en/Fraction.h"

#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"

#include <cstdint>
#include <vector>

namespace lexaro::itn::en::fraction {

namespace {

struct FractionDenominator {
    std::int64_t value;
    bool plural;
};

std::optional<FractionDenominator> denominatorOf(std::string_view word) {
    if (word == "half")
        return FractionDenominator{2, false};
    if (word == "quarter")
        return FractionDenominator{4, false};
    if (word == "halves")
        return FractionDenominator{2, true};
    if (word == "quarters")
        return FractionDenominator{4, true};
    const bool plural = word.ends_with('s');
    if (plural)
        word.remove_suffix(1);
    struct Entry {
        std::string_view word;
        std::int64_t value;
    };
    static constexpr Entry kOrdinalDenominators[] = {
        {"third", 3},       {"fourth", 4},      {"fifth", 5},       {"sixth", 6},      {"seventh", 7},
        {"eighth", 8},      {"ninth", 9},       {"tenth", 10},      {"eleventh", 11},  {"twelfth", 12},
        {"thirteenth", 13}, {"fourteenth", 14}, {"fifteenth", 15},  {"sixteenth", 16}, {"seventeenth", 17},
        {"eighteenth", 18}, {"nineteenth", 19}, {"twentieth", 20},  {"thirtieth", 30}, {"fortieth", 40},
        {"fiftieth", 50},   {"sixtieth", 60},   {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90}};
    static constexpr Entry kPluralOnlyDenominators[] = {
        {"hundredth", 100}, {"thousandth", 1'000}, {"millionth", 1'000'000}, {"billionth", 1'000'000'000}};
    for (const auto &entry : kOrdinalDenominators)
        if (entry.word == word)
            return FractionDenominator{entry.value, plural};
    if (plural)
        for (const auto &entry : kPluralOnlyDenominators)
            if (entry.word == word)
                return FractionDenominator{entry.value, true};
    return std::nullopt;
}

// "and" belongs inside a number only after a scale word ('one hundred and one'); anywhere else it
// joins a whole number to the fraction ('one and three quarters'), which is no single numerator.
bool joinsWholeAndFraction(const std::vector<std::string_view> &numeratorWords) {
    for (std::size_t k = 0; k < numeratorWords.size(); ++k)
        if (numeratorWords[k] == "and" && (k == 0 || !cardinal::SCALES().contains(numeratorWords[k - 1])))
            return true;
    return false;
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string lower = text::toLower(span);
    const std::vector<std::string_view> words = text::splitWhitespace(lower);
    if (words.size() < 2)
        return std::nullopt;
    const auto denominator = denominatorOf(words.back());
    if (!denominator)
        return std::nullopt;
    const std::vector<std::string_view> numeratorWords(words.begin(), words.end() - 1);
    if (joinsWholeAndFraction(numeratorWords))
        return std::nullopt;
    const auto numerator = cardinal::words_to_number(text::join(numeratorWords, " "));
    if (!numerator || *numerator < 1 || (*numerator != 1 && !denominator->plural))
        return std::nullopt;
    return toDecimal(*numerator) + "/" + std::to_string(denominator->value);
}

} // namespace lexaro::itn::en::fraction
