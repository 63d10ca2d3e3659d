#include "lexaro/itn/en/Telephone.h"

#include "lexaro/Int128.h"
#include "lexaro/LoweredText.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"

#include <algorithm>
#include <array>
#include <vector>

namespace lexaro::itn::en::telephone {

namespace {

constexpr std::array<std::string_view, 32> kTelephoneWords = {
    "zero",   "one",      "two",      "three",   "four",    "five",      "six",      "seven",
    "eight",  "nine",     "oh",       "o",       "double",  "triple",    "ten",      "eleven",
    "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen",
    "twenty", "thirty",   "forty",    "fifty",   "sixty",   "seventy",   "eighty",   "ninety"};

constexpr std::array<std::string_view, 10> kPhoneScaleWords = {
    "hundred",     "thousand",    "million",    "billion", "trillion",
    "quadrillion", "quintillion", "sextillion", "lakh",    "crore"};

template <std::size_t N> bool phoneListHas(const std::array<std::string_view, N> &list, std::string_view w) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

std::optional<i128> phoneNumberValue(std::string_view text) {
    return cardinal::words_to_number(text);
}

std::string joinedPair(std::string_view a, std::string_view b) {
    std::string out(a);
    out += ' ';
    out += b;
    return out;
}

bool isCodeLetterWord(std::string_view word) {
    if (word.size() != 1 || word[0] == 'o' || word[0] == 'O')
        return false;
    return (word[0] >= 'a' && word[0] <= 'z') || (word[0] >= 'A' && word[0] <= 'Z');
}

bool isNumberishWord(std::string_view lower) {
    return word_to_digit(lower) || is_tens_word(lower) || is_teen_word(lower);
}

std::string groupPhoneDigits(const std::string &d) {
    const std::size_t n = d.size();
    switch (n) {
    case 1:
    case 2:
    case 3:
        return d;
    case 7:
        return d.substr(0, 3) + "-" + d.substr(3);
    case 10:
        return d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
    case 11:
        return d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
    default:
        break;
    }
    if (n >= 12)
        return d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
    return d.substr(0, 3) + "-" + d.substr(3);
}

// "double" before a digit word or a number word writes it twice; moves `k` past what it used.
bool appendDoubled(const std::vector<std::string_view> &words, std::size_t &k, std::string &digits) {
    if (words[k] != "double" || k + 1 >= words.size())
        return false;
    if (const auto digit = word_to_digit(words[k + 1])) {
        digits.append(2, *digit);
    } else if (const auto value = phoneNumberValue(words[k + 1])) {
        digits += toDecimal(*value) + toDecimal(*value);
    } else {
        return false;
    }
    k += 2;
    return true;
}

std::optional<std::string> dottedForm(std::string_view text) {
    std::vector<std::string> pieces;
    constexpr std::string_view kDot = " dot ";
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(kDot, start);
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? at : at - start);
        const auto words = text::splitWhitespace(piece);
        std::string digits;
        for (std::size_t k = 0; k < words.size();) {
            if (appendDoubled(words, k, digits))
                continue;
            if (const auto digit = word_to_digit(words[k])) {
                digits += *digit;
                ++k;
                continue;
            }
            if (k + 1 < words.size())
                if (const auto pair = phoneNumberValue(joinedPair(words[k], words[k + 1]))) {
                    digits += toDecimal(*pair);
                    k += 2;
                    continue;
                }
            const auto value = phoneNumberValue(words[k]);
            if (!value)
                return std::nullopt;
            digits += toDecimal(*value);
            ++k;
        }
        if (digits.empty())
            return std::nullopt;
        pieces.push_back(std::move(digits));
        if (at == std::string_view::npos)
            break;
        start = at + kDot.size();
    }
    std::string out;
    for (const std::string &piece : pieces)
        out += (out.empty() ? "" : ".") + piece;
    return out;
}

std::optional<std::string> identityNumberForm(const text::LoweredText &lowered) {
    const std::string &text = lowered.lower();
    const std::size_t at = text.find("ssn");
    std::string_view after = std::string_view(text).substr(at + 3);
    after = text::trim(after);
    if (after.starts_with("is "))
        after.remove_prefix(3);
    const auto digits = parse_digit_sequence_with_double(after);
    if (!digits || digits->size() < 9)
        return std::nullopt;
    const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
    // The keyword keeps its written letters, cut on character boundaries of the span.
    const std::string keyword(lowered.originalSlice(at, at + 3));
    if (at == 0)
        return keyword + " is " + number;
    return std::string(text::trim(std::string_view(text).substr(0, at))) + " " + keyword + " is " + number;
}

void flushCodeLetters(std::string &out, std::string &pending, bool spaced) {
    if (pending.empty())
        return;
    if (spaced && !out.empty() && out.back() != ' ')
        out += ' ';
    std::string letters = pending;
    if (should_uppercase_abbrev(letters))
        for (char &c : letters)
            c = static_cast<char>(c - 'a' + 'A');
    out += letters;
    if (spaced && pending != "x")
        out += ' ';
    pending.clear();
}

std::optional<std::string> codeForm(std::string_view span) {
    const auto words = text::splitWhitespace(span);
    std::vector<std::string> lower;
    for (std::string_view w : words)
        lower.push_back(text::toLower(w));
    if (words.size() < 2 || std::none_of(words.begin(), words.end(), isCodeLetterWord) ||
        std::none_of(lower.begin(), lower.end(), [](const std::string &w) { return isNumberishWord(w); }))
        return std::nullopt;
    // A code is letters, numbers and the known letter groups only; a plain word makes it a sentence.
    for (std::size_t k = 0; k < words.size(); ++k)
        if (!isCodeLetterWord(words[k]) && !should_uppercase_abbrev(lower[k]) && !word_to_digit(lower[k]) &&
            !phoneNumberValue(lower[k]))
            return std::nullopt;
    bool compact = word_to_digit(lower[0]).has_value();
    for (std::size_t k = 0; compact && k < words.size(); ++k)
        compact = isCodeLetterWord(words[k]) || isNumberishWord(lower[k]);

    std::string out, pending;
    bool number = false;
    for (std::size_t k = 0; k < words.size();) {
        if (isCodeLetterWord(words[k])) {
            pending += lower[k];
            ++k;
            continue;
        }
        flushCodeLetters(out, pending, !compact && !number);
        const std::string &w = lower[k];
        if (k + 1 < words.size()) {
            const std::string &next = lower[k + 1];
            const auto a = phoneNumberValue(w);
            const auto b = phoneNumberValue(next);
            std::optional<i128> joined;
            if (is_tens_word(w) && is_tens_word(next) && a && b)
                joined = (*a / 10) * 1000 + *b;
            else if (is_teen_word(w) && is_tens_word(next) && a && b)
                joined = *a * 100 + *b;
            else if (is_tens_word(w) && a)
                if (const auto c = phoneNumberValue(joinedPair(w, next)); c && *c > *a)
                    joined = c;
            if (joined) {
                out += toDecimal(*joined);
                number = true;
                k += 2;
                continue;
            }
        }
        if (const auto digit = word_to_digit(w)) {
            out += *digit;
            number = true;
        } else if (const auto value = phoneNumberValue(w); value && *value >= 10 && *value <= 99) {
            out += toDecimal(*value);
            number = true;
        } else {
            if (!out.empty() && out.back() != ' ')
                out += ' ';
            out += words[k];
            number = false;
        }
        ++k;
    }
    flushCodeLetters(out, pending, false);
    return out;
}

} // namespace

std::optional<char> word_to_digit(std::string_view word) {
    return cardinal::single_digit_char(word);
}

bool is_teen_word(std::string_view word) {
    static constexpr std::array<std::string_view, 10> teens = {"ten",      "eleven",  "twelve",  "thirteen",
                                                               "fourteen", "fifteen", "sixteen", "seventeen",
                                                               "eighteen", "nineteen"};
    return phoneListHas(teens, word);
}

bool is_tens_word(std::string_view word) {
    static constexpr std::array<std::string_view, 8> tens = {"twenty", "thirty",  "forty",  "fifty",
                                                             "sixty",  "seventy", "eighty", "ninety"};
    return phoneListHas(tens, word);
}

bool should_uppercase_abbrev(std::string_view letters) {
    static constexpr std::array<std::string_view, 8> abbreviations = {"rx",  "rtx", "gtx", "amd",
                                                                      "cpu", "gpu", "usb", "hdmi"};
    return phoneListHas(abbreviations, letters);
}

std::optional<std::string> parse_digit_sequence_with_double(std::string_view text) {
    const auto words = text::splitWhitespace(text);
    std::string digits;
    for (std::size_t k = 0; k < words.size();) {
        if (appendDoubled(words, k, digits))
            continue;
        if (words[k] == "triple" && k + 1 < words.size())
            if (const auto digit = word_to_digit(words[k + 1])) {
                digits.append(3, *digit);
                k += 2;
                continue;
            }
        if (const auto digit = word_to_digit(words[k])) {
            digits += *digit;
            ++k;
            continue;
        }
        // A word that is no number ends the reading: 'room four two one' is a sentence, not a number.
        const auto value = phoneNumberValue(words[k]);
        if (!value)
            return std::nullopt;
        if (k + 1 < words.size())
            if (const auto pair = phoneNumberValue(joinedPair(words[k], words[k + 1]));
                pair && *pair != *value) {
                digits += toDecimal(*pair);
                k += 2;
                continue;
            }
        digits += toDecimal(*value);
        ++k;
    }
    if (digits.empty())
        return std::nullopt;
    return digits;
}

std::optional<std::string> parse_phone_number(std::string_view text) {
    const bool plus = text.starts_with("plus ");
    std::string prefix;
    std::string rest(text);
    if (plus) {
        const auto words = text::splitWhitespace(text.substr(5));
        std::optional<i128> code;
        std::size_t used = 0;
        if (words.size() >= 2 && is_tens_word(words[0])) {
            if (const auto v = phoneNumberValue(joinedPair(words[0], words[1])); v && *v >= 10 && *v <= 999) {
                code = v;
                used = 2;
            }
        }
        if (!code) {
            if (const auto first = word_to_digit(words.empty() ? std::string_view{} : words[0])) {
                std::string digits(1, *first);
                used = 1;
                if (words.size() >= 2)
                    if (const auto second = word_to_digit(words[1])) {
                        digits += *second;
                        used = 2;
                    }
                code = static_cast<i128>(std::stoi(digits));
            } else if (!words.empty() && is_tens_word(words[0])) {
                if (const auto v = phoneNumberValue(words[0]); v && *v >= 10 && *v <= 99) {
                    code = v;
                    used = 1;
                }
            }
        }
        if (code) {
            prefix = "+" + toDecimal(*code);
            rest = text::join(
                std::vector<std::string_view>(words.begin() + static_cast<std::ptrdiff_t>(used), words.end()),
                " ");
        }
    }
    // Without a country code the spoken "plus" only marks the number as international.
    if (plus && prefix.empty())
        rest = text::trim(text.substr(5));
    const auto digits = parse_digit_sequence_with_double(rest);
    if (!digits || (!plus && digits->size() < 3))
        return std::nullopt;
    const std::string grouped = groupPhoneDigits(*digits);
    return prefix.empty() ? grouped : prefix + " " + grouped;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view trimmed = text::trim(span);
    const text::LoweredText lowered(trimmed);
    const std::string &text = lowered.lower();
    if (text.find(',') != std::string::npos || text.find(" point ") != std::string::npos)
        return std::nullopt;
    if (text.find(" dot ") != std::string::npos)
        return dottedForm(text);
    if (text.find("ssn") != std::string::npos)
        return identityNumberForm(lowered);
    if (auto code = codeForm(trimmed))
        return code;
    const auto words = text::splitWhitespace(text);
    const bool telephoneWord = std::any_of(
        words.begin(), words.end(), [](std::string_view w) { return phoneListHas(kTelephoneWords, w); });
    const bool scaleWord = std::any_of(words.begin(), words.end(),
                                       [](std::string_view w) { return phoneListHas(kPhoneScaleWords, w); });
    if (!telephoneWord || scaleWord)
        return std::nullopt;
    return parse_phone_number(text);
}

} // namespace lexaro::itn::en::telephone
