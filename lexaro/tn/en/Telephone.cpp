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

// Whether digit groups are grouped as telephone numbers are: after a "+", groups of one to eight
// digits; with a trunk "0" in front ('030 1234567', '020 7946 0958'), a last group of three or more;
// otherwise the North American shapes 3-4, 3-3-4 and 1-3-3-4. Numbers that merely stand side by side
// ('2019 2020', '1.99 2.49') and grouped thousands ('1 500 000') are none of these.
bool hasTelephoneGrouping(const std::vector<std::string> &groups, bool plus) {
    std::size_t total = 0;
    for (const auto &group : groups)
        total += group.size();
    if (plus)
        return groups.size() >= 2 && total <= 15 &&
               std::all_of(groups.begin(), groups.end(), [](const std::string &g) { return g.size() <= 8; });
    if (groups.size() >= 2 && groups.front().size() >= 2 && groups.front().size() <= 5 &&
        groups.front().front() == '0' && groups.back().size() >= 3 && total >= 9 && total <= 12)
        return true;
    std::vector<std::size_t> shape;
    for (const auto &group : groups)
        shape.push_back(group.size());
    return shape == std::vector<std::size_t>{3, 4} || shape == std::vector<std::size_t>{3, 3, 4} ||
           shape == std::vector<std::size_t>{1, 3, 3, 4};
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
    if (groups.empty() || text.find('+') != std::string_view::npos || !hasTelephoneGrouping(groups, plus))
        return std::nullopt;
    std::string out = plus ? "plus " : "";
    for (std::size_t k = 0; k < groups.size(); ++k)
        out += (k == 0 ? "" : ", ") + spell_digit_group(groups[k]);
    return out;
}

} // namespace lexaro::tn::en::telephone
