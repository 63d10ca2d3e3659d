#include "lexaro/itn/en/Electronic.h"

#include "lexaro/LoweredText.h"
#include "lexaro/Text.h"
#include "lexaro/itn/en/Cardinal.h"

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

// What a piece of an address is, for telling an address from the words around it.
enum class AddressItem { none, symbol, spelled, word };

// Words written whole ('john', 'example') start an address or follow a symbol: a word after a word
// is a sentence around the address ('visit example dot com'), never one glued label.
bool gluesWords(AddressItem previous) {
    return previous == AddressItem::word || previous == AddressItem::spelled;
}

// None when the words before "at" are not one user name.
std::optional<std::string> spokenUserName(std::string_view text) {
    const auto words = text::splitWhitespace(text);
    if (words.empty())
        return std::nullopt;
    std::string out;
    bool afterDotted = false;
    AddressItem previous = AddressItem::none;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string_view word = words[k];
        const std::string lower = text::toLower(word);
        // A spelled 'o' is the letter ('j o h n'), unless it stands among digits ('one o one').
        const std::string nextLower = k + 1 < words.size() ? text::toLower(words[k + 1]) : std::string();
        const bool oAmongDigits = (!out.empty() && out.back() >= '0' && out.back() <= '9') ||
                                  (nextLower != "o" && spokenDigitOf(nextLower, false).has_value());
        if (const auto digit = spokenDigitOf(lower, oAmongDigits)) {
            if (afterDotted)
                out += ' ';
            out += *digit;
            afterDotted = false;
            previous = AddressItem::spelled;
        } else if (lower == "dot") {
            // A first 'Dot' is a name, not a full stop.
            if (k == 0) {
                out += std::string(word) + " ";
                previous = AddressItem::word;
            } else {
                out += '.';
                previous = AddressItem::symbol;
            }
            afterDotted = false;
        } else if (lower == "dash" || lower == "hyphen") {
            out += '-';
            afterDotted = false;
            previous = AddressItem::symbol;
        } else if (lower == "underscore") {
            out += '_';
            afterDotted = false;
            previous = AddressItem::symbol;
        } else {
            // Sentence words ('write to', 'mail me') are no user name; nor is a letter after a word.
            const bool spelled = codePointCount(word) == 1;
            if ((!spelled && gluesWords(previous)) || (spelled && previous == AddressItem::word) ||
                (word.size() > 1 && isDomainStopWord(lower)))
                return std::nullopt;
            if (afterDotted)
                out += ' ';
            out += word;
            afterDotted = word.size() >= 2 && word.find('.') != std::string_view::npos;
            previous = spelled ? AddressItem::spelled : AddressItem::word;
        }
    }
    return out;
}

// A domain as written, split into the address itself and the spoken words carried after it.
struct SpokenDomain {
    std::string address;
    std::string carried;
    bool glued = false; // a word ran into a word: these are sentence words, not one label
};

SpokenDomain spokenDomain(std::string_view text) {
    const auto words = text::splitWhitespace(text);
    SpokenDomain domain;
    std::string &out = domain.address;
    AddressItem previous = AddressItem::none;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const std::string_view word = words[k];
        const std::string lower = text::toLower(word);
        const auto carryRest = [&] {
            domain.carried = text::join(
                std::vector<std::string_view>(words.begin() + static_cast<std::ptrdiff_t>(k), words.end()),
                " ");
        };
        if (word.size() > 1 && isDomainStopWord(lower)) {
            carryRest();
            break;
        }
        if (const auto symbol = domainSymbolOf(lower)) {
            out += *symbol;
            previous = AddressItem::symbol;
        } else if (const auto digit = spokenDigitOf(lower, false)) {
            out += *digit;
            domain.glued |= previous == AddressItem::word;
            previous = AddressItem::spelled;
        } else if (word.size() == 1 && isAsciiAlnumChar(word[0])) {
            const bool letter = !(word[0] >= '0' && word[0] <= '9');
            // 'G mail' is one label; a stop word after the letter ends the domain instead.
            const std::string nextLower = k + 1 < words.size() ? text::toLower(words[k + 1]) : std::string();
            if (letter && nextLower.size() >= 2 && isAsciiLetterWord(nextLower) &&
                !domainSymbolOf(nextLower) && !isDomainStopWord(nextLower)) {
                out += lower;
                out += words[k + 1];
                ++k;
                domain.glued |= gluesWords(previous);
                previous = AddressItem::word;
            } else {
                out += word;
                domain.glued |= previous == AddressItem::word;
                previous = AddressItem::spelled;
            }
        } else if (codePointCount(word) == 1) {
            carryRest();
            break;
        } else if (isAsciiLetterWord(word)) {
            out += word;
            domain.glued |= gluesWords(previous);
            previous = AddressItem::word;
        } else {
            carryRest();
            break;
        }
    }
    return domain;
}

// An address the rule may write: labels separated by symbols, at least one ".", not ending in one.
// Words carried after a domain stay words, unless they hold another address piece: then the span is
// longer than this address, and a shorter span gets its own reading.
bool carriesAddressPiece(const SpokenDomain &domain) {
    for (std::string_view word : text::splitWhitespace(domain.carried))
        if (text::toLower(word) == "dot")
            return true;
    return false;
}

// The last label of a domain is a name of letters: 'costs dot five' or 'costs dot twenty' is a
// sentence around a number, not a domain.
bool endsInLetterLabel(std::string_view address) {
    std::string_view label = address.substr(address.rfind('.') + 1);
    label = label.substr(0, label.find_first_of("/:"));
    return !label.empty() && isAsciiLetterWord(label) &&
           !cardinal::words_to_number(text::toLower(label)).has_value();
}

bool isWholeAddress(const SpokenDomain &domain) {
    const std::string &a = domain.address;
    return !domain.glued && !carriesAddressPiece(domain) && a.find('.') != std::string::npos &&
           std::string_view(".-/:").find(a.back()) == std::string_view::npos && endsInLetterLabel(a);
}

std::string withCarried(const SpokenDomain &domain) {
    if (domain.carried.empty())
        return domain.address;
    return domain.address.empty() ? domain.carried : domain.address + " " + domain.carried;
}

} // namespace

std::string parse_domain_part_with_case(std::string_view text) {
    return withCarried(spokenDomain(text));
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = text::trim(span);
    const text::LoweredText lowered(text);
    const std::string &lower = lowered.lower();

    // The address is only what the rule needs: one user name, "at", one domain; any other word in the
    // span leaves it to the words around (the sentence driver then tries the shorter span).
    const std::size_t at = lower.find(" at ");
    if (at != std::string::npos && lower.find(" dot ", at + 4) != std::string::npos) {
        // Cut the span on character boundaries, whatever lower-casing did to byte lengths.
        const auto user = spokenUserName(text.substr(0, lowered.originalStart(at)));
        const SpokenDomain domain = spokenDomain(text.substr(lowered.originalEnd(at + 4)));
        // A mail domain holds no scheme or path: 'house at h t t p s ...' is a web address after words.
        if (user && domain.carried.empty() && isWholeAddress(domain) &&
            domain.address.find_first_of("/:") == std::string::npos)
            return *user + "@" + domain.address;
    }
    for (const SchemePrefix &prefix : kSchemePrefixes)
        if (lower.starts_with(prefix.spoken)) {
            const SpokenDomain domain = spokenDomain(text.substr(lowered.originalEnd(prefix.spoken.size())));
            const std::string &a = domain.address;
            if (domain.glued || a.empty() || carriesAddressPiece(domain) ||
                std::string_view(".-/:").find(a.back()) != std::string_view::npos)
                return std::nullopt;
            return std::string(prefix.written) + withCarried(domain);
        }
    if (lower.find(" dot ") != std::string::npos) {
        const SpokenDomain domain = spokenDomain(text);
        // Words after the domain are the sentence's, and may start the next address.
        if (domain.carried.empty() && isWholeAddress(domain))
            return withCarried(domain);
    }
    return std::nullopt;
}

} // namespace lexaro::itn::en::electronic
