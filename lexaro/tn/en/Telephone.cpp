#include "lexaro/tn/en/Telephone.h"

#include "lexaro/Int128.h"
#include "lexaro/Text.h"
#include "lexaro/tn/en/NumberWords.h"

#include <algorithm>

namespace lexaro::tn::en::telephone {

namespace {

bool isPhoneSeparator(char c) {
    return c == ' ' || c == '(' || c == ')' || c == '-' || c == '.';
}

bool isAsciiDigitChar(char c) {
    return c >= '0' && c <= '9';
}

bool isAsciiLetterByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::optional<std::string> vanityForm(std::string_view text) {
    if (std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        return std::nullopt;
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dash = text.find('-', start);
        parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    if (parts.size() <= 2)
        return std::nullopt;
    bool digitPart = false, letterPart = false;
    for (std::string_view part : parts) {
        if (part.empty())
            return std::nullopt;
        if (std::all_of(part.begin(), part.end(), isAsciiDigitChar))
            digitPart = true;
        else if (std::all_of(part.begin(), part.end(), isAsciiLetterByte))
            letterPart = true;
        else
            return std::nullopt;
    }
    if (!digitPart || !letterPart)
        return std::nullopt;
    std::string out;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const bool last = k + 1 == parts.size();
        if (isAsciiDigitChar(parts[k][0])) {
            const auto value = parseInt64(parts[k], false);
            if (!value)
                return std::nullopt;
            out += number_to_words(*value);
            if (!last)
                out += ", ";
        } else {
            out += parts[k];
            if (!last)
                out += ' ';
        }
    }
    return out;
}

} // namespace

std::vector<std::string> split_phone_groups(std::string_view text) {
    std::vector<std::string> groups;
    std::string current;
    for (char c : text) {
        if (isAsciiDigitChar(c)) {
            current += c;
        } else if (isPhoneSeparator(c) && !current.empty()) {
            groups.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        groups.push_back(std::move(current));
    return groups;
}

std::string spell_digit_group(std::string_view group) {
    static constexpr std::string_view names[] = {"zero", "one", "two",   "three", "four",
                                                 "five", "six", "seven", "eight", "nine"};
    std::string out;
    for (char c : group) {
        if (!isAsciiDigitChar(c))
            continue;
        if (!out.empty())
            out += ' ';
        out += names[c - '0'];
    }
    return out;
}

std::optional<std::string> parse(std::string_view span) {
    std::string_view text = text::trim(span);
    if (text.empty())
        return std::nullopt;
    if (text.find('-') != std::string_view::npos)
        if (auto vanity = vanityForm(text))
            return vanity;
    const auto digits = std::count_if(text.begin(), text.end(), isAsciiDigitChar);
    const bool allowed = std::all_of(text.begin(), text.end(), [](char c) {
        return isAsciiDigitChar(c) || isPhoneSeparator(c) || c == '+';
    });
    if (digits < 7 || !allowed || std::none_of(text.begin(), text.end(), isPhoneSeparator))
        return std::nullopt;
    // Separators stand between digit groups: a sentence's full stop or a dash after the number is
    // the sentence's, not the number's.
    if (!isAsciiDigitChar(text.back()) ||
        (!isAsciiDigitChar(text.front()) && text.front() != '+' && text.front() != '('))
        return std::nullopt;
    const bool plus = text.front() == '+';
    if (plus)
        text = text::trim(text.substr(1));
    const auto groups = split_phone_groups(text);
    if (groups.empty())
        return std::nullopt;
    std::string out = plus ? "plus " : "";
    for (std::size_t k = 0; k < groups.size(); ++k)
        out += (k == 0 ? "" : ", ") + spell_digit_group(groups[k]);
    return out;
}

} // namespace lexaro::tn::en::telephone
