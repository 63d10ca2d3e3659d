#include "lexaro/itn/en/Electronic.h"

#include "lexaro/LoweredText.h"
#include "lexaro/Text.h"

#include <algorithm>
#include <array>
#include <vector>

namespace lexaro::itn::en::electronic {

namespace {

constexpr std::array<std::string_view, 39> kDomainStopWords = {
    "or",   "an",   "is",   "in",   "on",    "at",    "to",    "of",    "by",    "as",
    "it",   "be",   "do",   "and",  "the",   "for",   "but",   "not",   "are",   "was",
    "has",  "had",  "did",  "may",  "can",   "with",  "from",  "this",  "that",  "were",
    "been", "have", "does", "will", "would", "could", "might", "shall", "should"};

struct SchemePrefix {
    std::string_view spoken, written;
};

// Longest first, each with its final blank.
constexpr SchemePrefix kSchemePrefixes[] = {
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
    {"w w w dot ", "www."},
    {"w w w . ", "www."},
    {"w w w. ", "www."},
};

std::optional<char> spokenDigitOf(std::string_view lower, bool letterOIsZero) {
    static constexpr std::string_view names[] = {"zero", "one", "two",   "three", "four",
                                                 "five", "six", "seven", "eight", "nine"};
    if (lower == "oh" || (letterOIsZero && lower == "o"))
        return '0';
    for (std::size_t d = 0; d < 10; ++d)
        if (lower == names[d])
            return static_cast<char>('0' + d);
    return std::nullopt;
}

std::optional<char> domainSymbolOf(std::string_view lower) {
    if (lower == "dot")
        return '.';
    if (lower == "dash" || lower == "hyphen")
        return '-';
    if (lower == "slash")
        return '/';
    if (lower == "colon")
        return ':';
    return std::nullopt;
}

bool isDomainStopWord(std::string_view lower) {
    return std::find(kDomainStopWords.begin(), kDomainStopWords.end(), lower) != kDomainStopWords.end();
}

bool isAsciiLetterWord(std::string_view w) {
    return std::all_of(w.begin(), w.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

bool isAsciiAlnumChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::size_t codePointCount(std::string_view w) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < w.size(); ++count)
        text::nextCodePoint(w, pos);
    return count;
}

std::string spokenUserName(std::string_view text) {
    const auto words = text::splitWhitespace(text);
    std::string out;
    bool afterDotted = false;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string_view word = words[k];
        const std::string lower = text::toLower(word);
        if (const auto digit = spokenDigitOf(lower, true)) {
            if (afterDotted)
                out += ' ';
            out += *digit;
            afterDotted = false;
        } else if (lower == "dot") {
            // A first 'Dot' is a name, not a full stop.
            if (k == 0)
                out += std::string(word) + " ";
            else
                out += '.';
            afterDotted = false;
        } else if (lower == "dash" || lower == "hyphen") {
            out += '-';
            afterDotted = false;
        } else if (lower == "underscore") {
            out += '_';
            afterDotted = false;
        } else {
            if (afterDotted)
                out += ' ';
            out += word;
            afterDotted = word.size() >= 2 && word.find('.') != std::string_view::npos;
        }
    }
    return out;
}

} // namespace

std::string parse_domain_part_with_case(std::string_view text) {
    const auto words = text::splitWhitespace(text);
    std::string out;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string_view word = words[k];
        const std::string lower = text::toLower(word);
        const auto carryRest = [&] {
            if (!out.empty())
                out += ' ';
            out += text::join(
                std::vector<std::string_view>(words.begin() + static_cast<std::ptrdiff_t>(k), words.end()),
                " ");
        };
        if (word.size() > 1 && isDomainStopWord(lower)) {
            carryRest();
            break;
        }
        if (const auto symbol = domainSymbolOf(lower)) {
            out += *symbol;
        } else if (const auto digit = spokenDigitOf(lower, false)) {
            out += *digit;
        } else if (word.size() == 1 && isAsciiAlnumChar(word[0])) {
            const bool letter = !(word[0] >= '0' && word[0] <= '9');
            // 'G mail' is one label; a stop word after the letter ends the domain instead.
            const std::string nextLower = k + 1 < words.size() ? text::toLower(words[k + 1]) : std::string();
            if (letter && nextLower.size() >= 2 && isAsciiLetterWord(nextLower) &&
                !domainSymbolOf(nextLower) && !isDomainStopWord(nextLower)) {
                out += lower;
                out += words[k + 1];
                ++k;
            } else {
                out += word;
            }
        } else if (codePointCount(word) == 1) {
            carryRest();
            break;
        } else if (isAsciiLetterWord(word)) {
            out += word;
        } else {
            carryRest();
            break;
        }
    }
    return out;
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = text::trim(span);
    const text::LoweredText lowered(text);
    const std::string &lower = lowered.lower();

    const std::size_t at = lower.find(" at ");
    if (at != std::string::npos && lower.find(" dot ", at + 4) != std::string::npos) {
        // Cut the span on character boundaries, whatever lower-casing did to byte lengths.
        const std::string_view user = text.substr(0, lowered.originalStart(at));
        const std::string_view domain = text.substr(lowered.originalEnd(at + 4));
        return spokenUserName(user) + "@" + parse_domain_part_with_case(domain);
    }
    for (const SchemePrefix &prefix : kSchemePrefixes)
        if (lower.starts_with(prefix.spoken))
            return std::string(prefix.written) +
                   parse_domain_part_with_case(text.substr(lowered.originalEnd(prefix.spoken.size())));
    if (lower.find(" dot ") != std::string::npos) {
        std::string domain = parse_domain_part_with_case(text);
        if (domain.find('.') != std::string::npos)
            return domain;
    }
    return std::nullopt;
}

} // namespace lexaro::itn::en::electronic
