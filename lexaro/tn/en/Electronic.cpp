#include "lexaro/tn/en/Electronic.h"

#include "lexaro/Text.h"

#include <algorithm>
#include <vector>

namespace lexaro::tn::en::electronic {

namespace {

bool isAsciiLetterCh(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigitCh(char c) {
    return c >= '0' && c <= '9';
}

bool allAsciiLetters(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), isAsciiLetterCh);
}

std::string asciiLowerCopy(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string asciiUpperCopy(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos)
            return parts;
        start = at + 1;
    }
}

std::string joinPieces(const std::vector<std::string> &pieces, std::string_view separator) {
    std::string out;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (k > 0)
            out += separator;
        out += pieces[k];
    }
    return out;
}

std::string_view labelSymbolWord(char c) {
    switch (c) {
    case '&':
        return "ampersand";
    case '+':
        return "plus";
    case '-':
        return "dash";
    case '_':
        return "underscore";
    case '~':
        return "tilde";
    default:
        return {};
    }
}

// Longest known word at each position; none unless the whole word is cut into two or more.
std::optional<std::vector<std::string_view>> segmentKnownWords(std::string_view w) {
    std::vector<std::string_view> parts;
    for (std::size_t pos = 0; pos < w.size();) {
        std::size_t best = 0;
        for (std::string_view entry : WORDS())
            if (entry.size() > best && w.substr(pos).starts_with(entry))
                best = entry.size();
        if (best == 0)
            return std::nullopt;
        parts.push_back(w.substr(pos, best));
        pos += best;
    }
    if (parts.size() < 2)
        return std::nullopt;
    return parts;
}

bool hasWhiteSpace(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();)
        if (text::isWhiteSpace(text::nextCodePoint(text, pos)))
            return true;
    return false;
}

} // namespace

const WordSet &PROTOCOL_UPPER() {
    // Never freed, like the other tables here: calls on other threads may still read them while the
    // process exits.
    static const auto &set = *new const WordSet{"http", "https", "www", "ftp"};
    return set;
}

const WordSet &GTLD() {
    static const auto &set =
        *new const WordSet{"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
    return set;
}

const WordSet &CCTLD() {
    static const auto &set =
        *new const WordSet{"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                           "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                           "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
    return set;
}

const WordSet &BRAND() {
    static const auto &set = *new const WordSet{"nvidia", "cuda", "dgx", "rtx", "basepod"};
    return set;
}

const WordSet &EXT_UPPER() {
    static const auto &set = *new const WordSet{"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
    return set;
}

const WordSet &WORDS() {
    static const auto &set =
        *new const WordSet{"drive", "sim", "early",      "access",   "program", "rtx", "developer", "basepod",
                           "cuda",  "cv",  "enterprise", "services", "nvidia",  "dgx", "pro",       "help"};
    return set;
}

std::string_view digit_word(char c) {
    static constexpr std::string_view names[] = {"zero", "one", "two",   "three", "four",
                                                 "five", "six", "seven", "eight", "nine"};
    return isAsciiDigitCh(c) ? names[c - '0'] : std::string_view{};
}

std::string case_word(std::string_view word, bool expand, bool is_tld) {
    const std::string w = asciiLowerCopy(word);
    if (expand && !is_tld)
        if (const auto parts = segmentKnownWords(w)) {
            std::vector<std::string> spoken;
            for (std::string_view part : *parts)
                spoken.push_back(BRAND().contains(part) ? asciiUpperCopy(part) : std::string(part));
            return joinPieces(spoken, " ");
        }
    if (w == "jpg")
        return "jpeg";
    if (PROTOCOL_UPPER().contains(w))
        return asciiUpperCopy(w);
    if (expand && BRAND().contains(w))
        return asciiUpperCopy(w);
    if (CCTLD().contains(w))
        return expand || is_tld ? asciiUpperCopy(w) : w;
    if (!is_tld || GTLD().contains(w))
        return w;
    return expand ? asciiUpperCopy(w) : w;
}

std::string render_label(std::string_view label, bool expand, bool is_tld) {
    if (label.empty())
        return {};
    if (allAsciiLetters(label))
        return case_word(label, expand, is_tld);
    // Letters outside ASCII belong to the word they stand in ('josé', 'münchen'): never dropped.
    const auto isLetter = [](char c) { return isAsciiLetterCh(c) || static_cast<unsigned char>(c) >= 0x80; };
    std::vector<std::string> tokens;
    for (std::size_t k = 0; k < label.size();) {
        if (isLetter(label[k])) {
            std::size_t end = k;
            while (end < label.size() && isLetter(label[end]))
                ++end;
            tokens.push_back(case_word(label.substr(k, end - k), expand, false));
            k = end;
            continue;
        }
        if (isAsciiDigitCh(label[k]))
            tokens.emplace_back(digit_word(label[k]));
        else if (const std::string_view word = labelSymbolWord(label[k]); !word.empty())
            tokens.emplace_back(word);
        ++k;
    }
    return joinPieces(tokens, " ");
}

std::string render_remainder(std::string_view text, bool expand) {
    std::vector<std::string> pieces;
    std::size_t runStart = 0;
    const auto closeRun = [&](std::size_t end) {
        if (end > runStart)
            if (std::string label = render_label(text.substr(runStart, end - runStart), expand, false);
                !label.empty())
                pieces.push_back(std::move(label));
    };
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c != '.' && c != '/' && c != ':')
            continue;
        closeRun(k);
        pieces.emplace_back(c == '.' ? "dot" : (c == '/' ? "slash" : "colon"));
        runStart = k + 1;
    }
    closeRun(text.size());
    if (pieces.size() >= 2 && pieces[pieces.size() - 2] == "dot" &&
        EXT_UPPER().contains(asciiLowerCopy(pieces.back())))
        pieces.back() = asciiUpperCopy(pieces.back());
    return joinPieces(pieces, " ");
}

std::string render_domain_path(std::string_view text, bool expand) {
    const std::size_t slash = text.find('/');
    const auto labels = splitAt(text.substr(0, slash), '.');
    std::vector<std::string> spoken;
    for (std::size_t k = 0; k < labels.size(); ++k)
        spoken.push_back(render_label(labels[k], expand, k + 1 == labels.size()));
    std::string out = joinPieces(spoken, " dot ");
    if (slash != std::string_view::npos)
        out += " slash " + render_remainder(text.substr(slash + 1), expand);
    return out;
}

bool is_bare_domain(std::string_view text) {
    const auto labels = splitAt(text.substr(0, text.find('/')), '.');
    if (labels.size() < 2 ||
        std::any_of(labels.begin(), labels.end(), [](std::string_view l) { return l.empty(); }))
        return false;
    const std::string_view last = labels.back();
    if (last.size() < 2 || last.size() > 4 || !allAsciiLetters(last))
        return false;
    return std::any_of(labels.begin(), labels.end() - 1,
                       [](std::string_view l) { return std::any_of(l.begin(), l.end(), isAsciiLetterCh); });
}

std::optional<std::string> parse_email(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= text.size() ||
        text.find('@', at + 1) != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> local;
    for (std::string_view piece : splitAt(text.substr(0, at), '.'))
        local.push_back(render_label(piece, true, false));
    return joinPieces(local, " dot ") + " at " + render_domain_path(text.substr(at + 1), true);
}

std::optional<std::string> parse_ipv4(std::string_view text) {
    const auto parts = splitAt(text, '.');
    if (parts.size() != 4)
        return std::nullopt;
    std::vector<std::string> spoken;
    for (std::string_view part : parts) {
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isAsciiDigitCh))
            return std::nullopt;
        std::vector<std::string> digits;
        for (char c : part)
            digits.emplace_back(digit_word(c));
        spoken.push_back(joinPieces(digits, " "));
    }
    return joinPieces(spoken, " dot ");
}

std::optional<std::string> parse_slash_words(std::string_view text) {
    if (text.find('/') == std::string_view::npos || text.find('.') != std::string_view::npos ||
        text.find('@') != std::string_view::npos || text::equalsIgnoreAsciiCase(text, "and/or"))
        return std::nullopt;
    std::vector<std::string> pieces;
    for (std::string_view piece : splitAt(text, '/')) {
        piece = text::trim(piece);
        if (!allAsciiLetters(piece))
            return std::nullopt;
        pieces.push_back(asciiLowerCopy(piece));
    }
    if (pieces.size() < 2)
        return std::nullopt;
    return joinPieces(pieces, " slash ");
}

std::optional<std::string> parse(std::string_view span) {
    const std::string_view text = text::trim(span);
    if (text.empty())
        return std::nullopt;
    const char first = text.front(), last = text.back();
    if (!(isAsciiLetterCh(first) || isAsciiDigitCh(first)) ||
        !(isAsciiLetterCh(last) || isAsciiDigitCh(last) || last == '/'))
        return std::nullopt;
    if (auto words = parse_slash_words(text))
        return words;
    if (hasWhiteSpace(text))
        return std::nullopt;
    if (auto address = parse_ipv4(text))
        return address;
    if (text.find('@') != std::string_view::npos)
        return parse_email(text);
    const std::string lower = asciiLowerCopy(text);
    if (lower.starts_with("https:"))
        return "HTTPS " + render_remainder(text.substr(5), true);
    if (lower.starts_with("http:"))
        return "HTTP " + render_remainder(text.substr(4), true);
    if (lower.starts_with("ftp:"))
        return "FTP " + render_remainder(text.substr(3), true);
    if (lower.starts_with("file:"))
        return "file " + render_remainder(text.substr(4), true);
    if (lower.starts_with("www."))
        return render_remainder(text, true);
    if (is_bare_domain(text))
        return render_domain_path(text, false);
    return std::nullopt;
}

} // namespace lexaro::tn::en::electronic
