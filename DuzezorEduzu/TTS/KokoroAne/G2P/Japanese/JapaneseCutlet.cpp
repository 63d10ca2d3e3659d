#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"

#include <algorithm>
#include <array>
#include <bitset>

namespace DuzezorEduzu::JapaneseCutlet {

namespace {

const std::unordered_map<std::string_view, std::string_view> &katakanaPhoneticExtensions() {
    static const std::unordered_map<std::string_view, std::string_view> table = {
        {"ㇰ", "ク"}, {"ㇱ", "シ"}, {"ㇲ", "ス"}, {"ㇳ", "ト"}, {"ㇴ", "ヌ"}, {"ㇵ", "ハ"},
        {"ㇶ", "ヒ"}, {"ㇷ", "フ"}, {"ㇸ", "ヘ"}, {"ㇹ", "ホ"}, {"ㇺ", "ム"}, {"ㇻ", "ラ"},
        {"ㇼ", "リ"}, {"ㇽ", "ル"}, {"ㇾ", "レ"}, {"ㇿ", "ロ"},
    };
    return table;
}

constexpr std::array<std::string_view, 3> openingSurfaces = {"「", "『", "«"};
constexpr std::array<std::string_view, 2> openingPhonemes = {"(", "["};
constexpr std::array<std::string_view, 3> closingSurfaces = {"」", "』", "»"};
constexpr std::array<std::string_view, 7> closingPhonemes = {"]", ")", ".", ",", "?", "!", ":"};
// Marks a space survives between them and a glottal stop.
constexpr std::array<std::string_view, 11> marksBeforeGlottalStop = {"!", ",", ".", ":", ";", "?",
                                                                     "»", "—", "…", "”", "\""};
constexpr std::array<std::string_view, 3> marksAfterGlottalStop = {"\"", "«", "“"};

template <std::size_t N> bool isOneOf(std::string_view text, const std::array<std::string_view, N> &list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Katakana U+30A1 to U+30F6 lowered into hiragana; U+30F7 to U+30FA have table entries of their own.
std::string toHiragana(std::string_view reading) {
    std::string out;
    out.reserve(reading.size());
    for (std::size_t offset = 0; offset < reading.size();) {
        // Kana are three bytes, E3 and two continuation bytes: those are lowered without a decoder.
        if (offset + 2 < reading.size() && static_cast<unsigned char>(reading[offset]) == 0xE3 &&
            (static_cast<unsigned char>(reading[offset + 1]) & 0xC0) == 0x80 &&
            (static_cast<unsigned char>(reading[offset + 2]) & 0xC0) == 0x80) {
            char32_t c = 0x3000 | (static_cast<unsigned char>(reading[offset + 1]) & 0x3F) << 6 |
                         (static_cast<unsigned char>(reading[offset + 2]) & 0x3F);
            if (c >= 0x30A1 && c <= 0x30F6)
                c -= 0x60;
            const char bytes[3] = {'\xE3', static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
            out.append(bytes, 3);
            offset += 3;
            continue;
        }
        const char32_t c = UnicodeUtf8::nextScalar(reading, offset);
        UnicodeUtf8::appendScalar(out, c >= 0x30A1 && c <= 0x30F6 ? c - 0x60 : c);
    }
    return out;
}

bool isWaveDash(std::string_view character) {
    return character == "\u301C" || character == "\uFF5E";
}

// What a span must have to be worth a lookup in the ja_words set.
struct JoinableSpans {
    std::size_t longestBytes = 0;   // longest entry, times the most NFC shrinks a text (Hangul: 3)
    std::vector<bool> entryLengths; // byte lengths of the entries, which are stored in NFC
    std::bitset<4096> firstScalars;  // the entries' first scalars, by their low twelve bits

    explicit JoinableSpans(const CanonicalStringSet &dictionaryWords) {
        std::size_t longest = 0;
        for (const std::string &entry : dictionaryWords)
            longest = std::max(longest, entry.size());
        longestBytes = longest * 3;
        entryLengths.assign(longest + 1, false);
        for (const std::string &entry : dictionaryWords) {
            entryLengths[entry.size()] = true;
            if (!entry.empty())
                firstScalars.set(UnicodeUtf8::firstScalar(entry) & 0xFFF);
        }
    }
    // A span of inert scalars is its own NFC, so only an entry of its very length can equal it, and only
    // one that starts with the same scalar.
    bool mayMatch(std::size_t length, bool inert) const {
        return !inert || (length < entryLengths.size() && entryLengths[length]);
    }
    bool mayStartWith(std::string_view firstWord, bool inert) const {
        return !inert || firstWord.empty() || firstScalars.test(UnicodeUtf8::firstScalar(firstWord) & 0xFFF);
    }
};

// Whether every character of a phoneme string is one scalar. Its symbols beyond the inert scalars (β, ᵝ
// and the typographic quotes, dash and ellipsis) never join a neighbour either, so such a text splits by
// scalar without ICU.
bool isScalarPerCharacter(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();) {
        // Most of a phoneme string is ASCII or two-byte scalars below U+0300 (the lead bytes C2 to CB).
        const auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80 && byte != '\r') {
            ++offset;
            continue;
        }
        if (byte >= 0xC2 && byte <= 0xCB && offset + 1 < text.size() &&
            (static_cast<unsigned char>(text[offset + 1]) & 0xC0) == 0x80) {
            offset += 2;
            continue;
        }
        const char32_t c = UnicodeUtf8::nextScalar(text, offset);
        const bool alone = c != U'\r' && (UnicodeUtf8::isInertScalar(c) || c == 0x03B2 || c == 0x1D5D ||
                                          c == 0x201C || c == 0x201D || c == 0x2014 || c == 0x2026);
        if (!alone)
            return false;
    }
    return true;
}

// Whether a space between two characters stays (previous is empty at the start, next at the end).
bool spaceStays(std::string_view previous, std::string_view next) {
    if (next == "ʔ" && !previous.empty() && !isOneOf(previous, marksBeforeGlottalStop))
        return false;
    if (previous == "ʔ")
        return !next.empty() && isOneOf(next, marksAfterGlottalStop);
    return true;
}

bool isInertText(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();)
        if (!UnicodeUtf8::isInertScalar(UnicodeUtf8::nextScalar(text, offset)))
            return false;
    return true;
}

} // namespace

bool isDecimalDigit(std::string_view character) {
    if (character.empty())
        return false;
    std::size_t offset = 0;
    const char32_t c = UnicodeUtf8::nextScalar(character, offset);
    return offset == character.size() && UnicodeUtf8::isDecimalDigit(c);
}

namespace {

// Whether the text has a wave dash or a byte of the phonetic extensions' lead (U+31C0 to U+31FF), which
// normalize's first step changes; without either, that step gives the text back.
bool mayFoldMarks(std::string_view text) {
    return text.find("\xE3\x87") != std::string_view::npos || text.find("\u301C") != std::string_view::npos ||
           text.find("\uFF5E") != std::string_view::npos;
}

bool hasAsciiDigit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string foldedMarks(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    const std::vector<std::string_view> characters = UnicodeUtf8::characters(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string_view character = characters[i];
        if (isWaveDash(character) && i + 1 < characters.size() && isDecimalDigit(characters[i + 1])) {
            folded += "から";
            continue;
        }
        if (!character.starts_with("\xE3\x87")) { // the extensions all lie in U+31C0 to U+31FF
            folded += character;
            continue;
        }
        const auto &extensions = katakanaPhoneticExtensions();
        const auto found = extensions.find(character);
        folded += found == extensions.end() ? character : found->second;
    }
    return folded;
}

} // namespace

std::string normalize(std::string_view text) {
    const std::string composed = mayFoldMarks(text) ? UnicodeUtf8::nfkc(foldedMarks(text)) : UnicodeUtf8::nfkc(text);
    if (!hasAsciiDigit(composed))
        return composed; // no numbers to read out

    std::string out;
    out.reserve(composed.size() + 16);
    std::string digits;
    auto flush = [&] {
        if (digits.empty())
            return;
        out += ' ';
        out += JapaneseNumberReader::hiragana(digits);
        digits.clear();
    };
    UnicodeUtf8::forEachCharacter(composed, [&](std::string_view character) {
        if (character.size() == 1 && character[0] >= '0' && character[0] <= '9') {
            digits += character;
            return;
        }
        flush();
        out += character;
    });
    flush();
    return out;
}

std::string foldingHalfWidthForms(std::string_view text) {
    const std::u32string scalars = UnicodeUtf8::scalars(text);
    std::string out;
    out.reserve(text.size());
    std::u32string pending;
    auto flush = [&] {
        if (pending.empty())
            return;
        out += UnicodeUtf8::nfkc(UnicodeUtf8::fromScalars(pending));
        pending.clear();
    };
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c >= 0xFF61 && c <= 0xFF9F) {
            pending.push_back(c);
            continue;
        }
        flush();
        if (c == 0xFF5E && i + 1 < scalars.size() && UnicodeUtf8::isDecimalDigit(scalars[i + 1]))
            UnicodeUtf8::appendScalar(out, 0x301C);
        else
            UnicodeUtf8::appendScalar(out, c);
    }
    flush();
    return out;
}

std::vector<Token> romajiTokens(std::vector<Word> words, const CanonicalStringSet &dictionaryWords) {
    // Join neighbouring words of one category that together are a ja_words entry, longest span first.
    std::vector<Word> joined;
    joined.reserve(words.size());
    const JoinableSpans joinable(dictionaryWords);
    const std::size_t joinLimit = joinable.longestBytes;
    // A span is inert when each of its words is: each word is looked at once, and a span is written
    // out only when some length of it may be an entry.
    std::vector<bool> inertWords(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        inertWords[i] = isInertText(words[i].surface);
    std::string span;
    std::vector<std::size_t> spanEnds;
    for (std::size_t i = 0; i < words.size();) {
        // The run of words of word i's category, only as far as a span could still match.
        spanEnds.clear();
        std::size_t spanLength = 0;
        bool inert = true;
        for (std::size_t j = i; j < words.size() && words[j].charType == words[i].charType &&
                                spanLength + words[j].surface.size() <= joinLimit;
             ++j) {
            spanLength += words[j].surface.size();
            spanEnds.push_back(spanLength);
            inert = inert && inertWords[j];
        }
        span.clear();
        auto spanText = [&](std::size_t length) {
            if (span.empty())
                for (std::size_t j = i; j < i + spanEnds.size(); ++j)
                    span += words[j].surface;
            return std::string_view(span).substr(0, length);
        };
        std::size_t taken = 0;
        const bool mayJoin = joinable.mayStartWith(words[i].surface, inert);
        for (std::size_t count = mayJoin ? spanEnds.size() : 0; count > 0; --count)
            if (joinable.mayMatch(spanEnds[count - 1], inert) &&
                dictionaryWords.contains(spanText(spanEnds[count - 1]))) {
                taken = count;
                break;
            }
        if (taken <= 1) {
            joined.push_back(std::move(words[i]));
            ++i;
            continue;
        }
        Word word{span.substr(0, spanEnds[taken - 1]), "", words[i].charType};
        for (std::size_t j = i; j < i + taken; ++j)
            word.hira += words[j].hira;
        joined.push_back(std::move(word));
        i += taken;
    }

    std::vector<Token> tokens;
    tokens.reserve(joined.size());
    for (const Word &word : joined) {
        std::string r = romajiWord(word);
        if (word.surface.size() > 3 && r.size() > 1) { // longer than any mark and its phonemes
            tokens.push_back({std::move(r), true});
            continue;
        }
        if (isOneOf(word.surface, openingSurfaces) || isOneOf(r, openingPhonemes)) {
            if (!tokens.empty())
                tokens.back().space = true;
            tokens.push_back({std::move(r), false});
        } else if (isOneOf(word.surface, closingSurfaces) || isOneOf(r, closingPhonemes)) {
            if (!tokens.empty())
                tokens.back().space = false;
            tokens.push_back({std::move(r), true});
        } else if (r == " ") {
            tokens.push_back({std::move(r), false}); // the middle dot
        } else {
            tokens.push_back({std::move(r), true});
        }
    }
    for (Token &token : tokens) {
        for (std::size_t at = token.surface.find("っ"); at != std::string::npos;
             at = token.surface.find("っ", at))
            token.surface.erase(at, std::string_view("っ").size());
    }
    return tokens;
}

std::string removingSpacesAroundGlottalStop(std::string_view text) {
    if (text.find("ʔ") == std::string_view::npos)
        return std::string(text); // every space stays
    std::string out;
    out.reserve(text.size());
    if (isScalarPerCharacter(text)) {
        // The characters beside a space are the scalars beside it (the text is valid UTF-8 then).
        std::size_t runStart = 0;
        for (std::size_t space = text.find(' '); space != std::string_view::npos; space = text.find(' ', space + 1)) {
            out.append(text, runStart, space - runStart);
            runStart = space + 1;
            std::size_t previousStart = space;
            while (previousStart > 0 && (static_cast<unsigned char>(text[--previousStart]) & 0xC0) == 0x80) {
            }
            std::size_t nextEnd = space + 1;
            if (nextEnd < text.size())
                UnicodeUtf8::nextScalar(text, nextEnd);
            if (spaceStays(text.substr(previousStart, space - previousStart),
                           text.substr(space + 1, nextEnd - space - 1)))
                out += ' ';
        }
        out.append(text, runStart);
        return out;
    }
    const std::vector<std::string_view> characters = UnicodeUtf8::characters(text);
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const std::string_view character = characters[i];
        if (character != " ") {
            out += character;
            continue;
        }
        if (spaceStays(i > 0 ? characters[i - 1] : std::string_view(),
                       i + 1 < characters.size() ? characters[i + 1] : std::string_view()))
            out += ' ';
    }
    return out;
}

std::string phonemize(std::string_view text, const JapaneseTokenizer &tokenizer,
                      const CanonicalStringSet &words) {
    if (text.empty())
        return "";
    const std::string normalized = normalize(text);
    std::vector<JapaneseTokenizer::Word> tokens = tokenizer.tokenize(normalized);

    std::vector<Word> readingWords;
    readingWords.reserve(tokens.size());
    for (JapaneseTokenizer::Word &token : tokens) {
        const std::string &reading = !token.pron.empty()   ? token.pron
                                     : !token.kana.empty() ? token.kana
                                                           : token.surface;
        int charType = token.isUnknown ? token.charType : 6;
        if (charType == 7)
            charType = 6;
        std::string hira = toHiragana(reading); // before the surface, which it may be, moves on
        readingWords.push_back({std::move(token.surface), std::move(hira), charType});
    }

    // The tokens joined, each followed by its space, in one pass: runs of spaces become one, none
    // stays at either end, and the round brackets become guillemets.
    std::string bracketed;
    bracketed.reserve(2 * normalized.size() + 16);
    bool spacePending = false;
    auto append = [&](char c) {
        if (c == ' ') {
            spacePending = !bracketed.empty();
            return;
        }
        if (spacePending)
            bracketed += ' ';
        spacePending = false;
        if (c == '(')
            bracketed += "«";
        else if (c == ')')
            bracketed += "»";
        else
            bracketed += c;
    };
    for (const Token &token : romajiTokens(std::move(readingWords), words)) {
        // Runs without a space or a round bracket go in whole.
        const std::string_view surface = token.surface;
        for (std::size_t at = 0; at < surface.size();) {
            std::size_t special = at;
            while (special < surface.size() && surface[special] != ' ' && surface[special] != '(' &&
                   surface[special] != ')')
                ++special;
            if (special > at) {
                if (spacePending)
                    bracketed += ' ';
                spacePending = false;
                bracketed.append(surface, at, special - at);
            }
            if (special < surface.size())
                append(surface[special]);
            at = special + 1;
        }
        if (token.space)
            append(' ');
    }
    return removingSpacesAroundGlottalStop(bracketed);
}

} // namespace DuzezorEduzu::JapaneseCutlet
