#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsEnglishNormalizer.h"
#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2pSets.h"

#include <array>
#include <variant>

namespace DuzezorEduzu {

namespace {
namespace LuxTtsSegmentationDetail {

constexpr std::string_view ellipsis = "\u2026";
constexpr std::string_view dotLiteral = "d\u02C8\u0251\u02D0t";
constexpr std::string_view exclamationLiteral = "\u02C8\u025Bkskl\u0259m\u02CCe\u026A\u0283\u0259n";
constexpr std::array<std::string_view, 8> quotesAndBrackets{"\"", "'", "(",      ")",
                                                            "[",  "]", "\u00AB", "\u00BB"};

bool isAsciiLetter(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// An item, or a punctuation mark, with the scalar span of its tokens.
struct StreamUnit {
    std::variant<LuxTtsG2p::Item, std::string> content;
    std::size_t start = 0;
    std::size_t end = 0;
};

std::vector<StreamUnit> streamUnits(std::vector<LuxTtsG2p::RawToken> tokens) {
    const auto firstScalar = [&](std::size_t k) { return UnicodeUtf8::firstScalar(tokens[k].text); };
    const auto startsWithLetter = [&](std::size_t k) { return UnicodeUtf8::isAlphabetic(firstScalar(k)); };
    // A "-" touching a word that starts with a letter on each side.
    const auto joinsNext = [&](std::size_t k) {
        return k + 2 < tokens.size() && tokens[k + 1].text == "-" && tokens[k + 1].start == tokens[k].end &&
               tokens[k + 2].start == tokens[k + 1].end && startsWithLetter(k + 2);
    };
    std::vector<StreamUnit> units;
    std::size_t i = 0;
    while (i < tokens.size()) {
        if (startsWithLetter(i) && joinsNext(i)) {
            std::vector<std::string> parts{std::move(tokens[i].text)};
            const std::size_t start = tokens[i].start;
            std::size_t last = i;
            while (joinsNext(last)) {
                last += 2;
                parts.push_back(std::move(tokens[last].text));
            }
            units.push_back({LuxTtsG2p::Item::hyph(std::move(parts)), start, tokens[last].end});
            i = last + 1;
            continue;
        }
        const char32_t c = firstScalar(i);
        if (UnicodeUtf8::isAlphabetic(c) || UnicodeUtf8::isDecimalDigit(c))
            units.push_back(
                {LuxTtsG2p::Item::word(std::move(tokens[i].text)), tokens[i].start, tokens[i].end});
        else {
            // Built in place: moving a brace-made unit trips a false g++ uninitialised warning.
            StreamUnit &unit = units.emplace_back();
            unit.content.emplace<std::string>(std::move(tokens[i].text));
            unit.start = tokens[i].start;
            unit.end = tokens[i].end;
        }
        ++i;
    }
    return units;
}

struct ClauseWalk {
    const LuxTtsG2p &g2p;
    std::vector<LuxTtsG2p::Item> items;
    std::vector<bool> breakBefore;
    bool pendingBreak = false;
    std::vector<std::string> pieces;

    void endClause() {
        if (!items.empty()) {
            std::string joined;
            for (const std::string &pron : g2p.phonemizeClause(items, true, breakBefore)) {
                if (pron.empty())
                    continue;
                if (!joined.empty())
                    joined += ' ';
                joined += pron;
            }
            if (!joined.empty())
                pieces.push_back(std::move(joined));
        }
        items.clear();
        breakBefore.clear();
        pendingBreak = false;
    }

    void add(LuxTtsG2p::Item item, bool flagged) {
        items.push_back(std::move(item));
        breakBefore.push_back(flagged);
    }
};

} // namespace LuxTtsSegmentationDetail
} // namespace

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::rawTokens(std::string_view text) {
    const std::u32string scalars = UnicodeUtf8::scalars(text);
    std::vector<RawToken> tokens;
    std::size_t i = 0;
    while (i < scalars.size()) {
        const char32_t c = scalars[i];
        if (UnicodeUtf8::isWhiteSpace(c)) {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        if (LuxTtsSegmentationDetail::isAsciiLetter(c)) {
            while (end < scalars.size() &&
                   (LuxTtsSegmentationDetail::isAsciiLetter(scalars[end]) || scalars[end] == U'\''))
                ++end;
        } else if (UnicodeUtf8::isDecimalDigit(c)) {
            while (end < scalars.size() && UnicodeUtf8::isDecimalDigit(scalars[end]))
                ++end;
        }
        tokens.push_back({UnicodeUtf8::fromScalars(std::u32string_view(scalars).substr(i, end - i)), i, end});
        i = end;
    }
    return tokens;
}

std::string LuxTtsG2p::phonemize(std::string_view text) const {
    return phonemizeNormalized(LuxTtsEnglishNormalizer::normalize(text));
}

// A single quote after a word closes a quotation ("'hello'"), so it leaves the word, unless it closes
// a plural possessive ("dogs'", with no quotation open) or the lexicon lists the word with it.
std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::wordTokens(std::string_view text) const {
    std::vector<RawToken> tokens = rawTokens(text);
    std::vector<RawToken> out;
    out.reserve(tokens.size());
    bool quotationOpen = false;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        RawToken &token = tokens[t];
        if (token.text == "'") {
            const bool touchesBefore = t > 0 && tokens[t - 1].end == token.start;
            const bool opensWord =
                t + 1 < tokens.size() && tokens[t + 1].start == token.end &&
                LuxTtsSegmentationDetail::isAsciiLetter(static_cast<unsigned char>(tokens[t + 1].text[0]));
            quotationOpen = quotationOpen || (!touchesBefore && opensWord);
        }
        std::size_t quotes = 0;
        while (token.text.size() > quotes + 1 && token.text[token.text.size() - quotes - 1] == '\'') {
            const std::string_view word = std::string_view(token.text).substr(0, token.text.size() - quotes);
            const char before = word[word.size() - 2];
            if (lookup(word) || (!quotationOpen && (before == 's' || before == 'S')))
                break;
            ++quotes;
        }
        if (quotes > 0)
            quotationOpen = false;
        if (quotes == 0) {
            out.push_back(std::move(token));
            continue;
        }
        // The token is ASCII, so its bytes are its scalars.
        const std::size_t wordEnd = token.end - quotes;
        out.push_back({token.text.substr(0, token.text.size() - quotes), token.start, wordEnd});
        for (std::size_t q = 0; q < quotes; ++q)
            out.push_back({"'", wordEnd + q, wordEnd + q + 1});
    }
    return out;
}

std::string LuxTtsG2p::phonemizeNormalized(std::string_view text) const {
    using namespace LuxTtsSegmentationDetail;
    std::vector<StreamUnit> units = streamUnits(wordTokens(text));
    ClauseWalk walk{*this, {}, {}, false, {}};
    for (std::size_t u = 0; u < units.size(); ++u) {
        if (auto *item = std::get_if<Item>(&units[u].content)) {
            walk.add(std::move(*item), walk.pendingBreak);
            walk.pendingBreak = false;
            continue;
        }
        std::string mark = std::get<std::string>(units[u].content);
        if (mark == "\u2014" || mark == "\u2013")
            mark = ";";
        // Only a mark with a word or hyphen group touching each side is read inside a word ("example.com");
        // a quote or another mark beside it leaves it a sentence mark.
        const auto isItem = [&](std::size_t k) { return std::holds_alternative<Item>(units[k].content); };
        const bool attached = u > 0 && u + 1 < units.size() && units[u - 1].end == units[u].start &&
                              units[u + 1].start == units[u].end && isItem(u - 1) && isItem(u + 1);
        if (LuxTtsG2pSets::holds(LuxTtsG2pSets::clausePunct, mark) || mark == ellipsis) {
            if (attached && mark == ".") {
                walk.add(Item::literal(std::string(dotLiteral)), false);
            } else if (attached && mark == "!") {
                walk.add(Item::literal(std::string(exclamationLiteral)), false);
            } else if (attached && mark == ",") {
                // dropped: "a,b" stays one clause
            } else if (attached && mark == "?") {
                // A clause end that writes no mark still parts the words on either side of it.
                walk.endClause();
                walk.pieces.emplace_back(" ");
            } else {
                walk.endClause();
                if (mark == ellipsis) {
                    walk.pieces.emplace_back(" ");
                } else {
                    walk.pieces.push_back(mark);
                    if (mark == "," || mark == ";" || mark == ":")
                        walk.pieces.emplace_back(" ");
                }
            }
        } else if (LuxTtsG2pSets::holds(quotesAndBrackets, mark) && !walk.items.empty()) {
            walk.pendingBreak = true;
        }
    }
    walk.endClause();

    // Runs of spaces (pronunciations may carry their own) become one, in a single pass: erasing one
    // space at a time moves the rest of the text each time.
    std::string out;
    for (const std::string &piece : walk.pieces)
        for (char c : piece)
            if (c != ' ' || out.empty() || out.back() != ' ')
                out.push_back(c);
    const std::size_t first = out.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const std::size_t last = out.find_last_not_of(" \t");
    return out.substr(first, last - first + 1);
}

} // namespace DuzezorEduzu
