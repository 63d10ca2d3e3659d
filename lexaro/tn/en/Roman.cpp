#include "lexaro/tn/en/Roman.h"

#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"
#include "lexaro/tn/en/Ordinal.h"

#include <algorithm>
#include <cstdint>

namespace lexaro::tn::en::roman {

namespace {

constexpr std::string_view kCardinalReadingWords[] = {"part",    "class",   "chapter",
                                                      "article", "section", "paragraph"};

int romanDigitValue(char c) {
    switch (c) {
    case 'I':
    case 'i':
        return 1;
    case 'V':
    case 'v':
        return 5;
    case 'X':
    case 'x':
        return 10;
    case 'L':
    case 'l':
        return 50;
    case 'C':
    case 'c':
        return 100;
    case 'D':
    case 'd':
        return 500;
    case 'M':
    case 'm':
        return 1000;
    default:
        return 0;
    }
}

// Walks from the last digit; a digit below the largest seen so far is subtracted ('IIII' is 4, 'IC' 99).
std::optional<std::int64_t> romanValue(std::string_view numeral) {
    std::int64_t total = 0;
    int largest = 0;
    for (auto it = numeral.rbegin(); it != numeral.rend(); ++it) {
        const int digit = romanDigitValue(*it);
        if (digit == 0)
            return std::nullopt;
        if (digit < largest) {
            total -= digit;
        } else {
            total += digit;
            largest = digit;
        }
    }
    return total;
}

bool isCapitalisedWord(std::string_view word) {
    if (word.size() < 2 || word[0] < 'A' || word[0] > 'Z')
        return false;
    for (char c : word.substr(1))
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

} // namespace

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    const std::size_t blank = trimmed.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view word = trimmed.substr(0, blank);
    const std::string_view numeral = text::trim(trimmed.substr(blank + 1));
    if (numeral.empty())
        return std::nullopt;
    const auto value = romanValue(numeral);
    // 'IIIIIIV' walks to a value below one, which no numeral is meant to say.
    if (!value || *value < 1)
        return std::nullopt;
    const std::string lowerWord = text::toLower(word);
    for (std::string_view cardinalWord : kCardinalReadingWords)
        if (lowerWord == cardinalWord)
            return std::string(word) + " " + number_to_words(*value);
    // After a name the numeral is written in capitals ('Henry VIII'); 'Where did' is two words.
    const bool capitals =
        std::none_of(numeral.begin(), numeral.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (numeral.size() < 2 || !isCapitalisedWord(word) || !capitals)
        return std::nullopt;
    return std::string(word) + " " + number_to_ordinal_words(*value);
}

} // namespace lexaro::tn::en::roman
