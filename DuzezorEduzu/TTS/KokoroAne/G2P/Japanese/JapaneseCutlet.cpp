#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseCutlet.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseNumberReader.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <string>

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
void appendHiragana(std::string &out, std::string_view reading) {
    // The reading is copied whole and its katakana are lowered in place: kana are three bytes, E3 and two
    // continuation bytes, and keep their length. Other scalars stay as they are, unless they are bad
    // bytes, which become U+FFFD from there on.
    const std::size_t start = out.size();
    out += reading;
    for (std::size_t offset = 0; offset < reading.size();) {
        const auto lead = static_cast<unsigned char>(reading[offset]);
        if (lead < 0x80) {
            ++offset;
            continue;
        }
        if (lead == 0xE3 && offset + 2 < reading.size() &&
            (static_cast<unsigned char>(reading[offset + 1]) & 0xC0) == 0x80 &&
            (static_cast<unsigned char>(reading[offset + 2]) & 0xC0) == 0x80) {
            const char32_t c = 0x3000 | (static_cast<unsigned char>(reading[offset + 1]) & 0x3F) << 6 |
                               (static_cast<unsigned char>(reading[offset + 2]) & 0x3F);
            if (c >= 0x30A1 && c <= 0x30F6) {
                const char32_t lowered = c - 0x60;
                out[start + offset + 1] = static_cast<char>(0x80 | (lowered >> 6 & 0x3F));
                out[start + offset + 2] = static_cast<char>(0x80 | (lowered & 0x3F));
            }
            offset += 3;
            continue;
        }
        const std::size_t scalarStart = offset;
        if (UnicodeUtf8::nextScalar(reading, offset) == U'\uFFFD' &&
            reading.substr(scalarStart, offset - scalarStart) != "\uFFFD") {
            out.resize(start + scalarStart);
            for (offset = scalarStart; offset < reading.size();) {
                const char32_t c = UnicodeUtf8::nextScalar(reading, offset);
                UnicodeUtf8::appendScalar(out, c >= 0x30A1 && c <= 0x30F6 ? c - 0x60 : c);
            }
        }
    }
}

bool isWaveDash(std::string_view character) {
    return character == "\u301C" || character == "\uFF5E";
}

// What a span must have to be worth a lookup in the ja_words set.
struct JoinableSpans {
    std::size_t longestBytes = 0;   // longest entry, times the most NFC shrinks a text (Hangul: 3)
    std::vector<bool> entryLengths; // byte lengths of the entries, which are stored in NFC
    std::bitset<4096> firstScalars; // the entries' first scalars, by their low twelve bits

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
    // first: the first scalar of the span's first word, 0 for an empty word.
    bool mayStartWith(char32_t first, bool inert) const {
        return !inert || first == 0 || firstScalars.test(first & 0xFFF);
    }
};

// Whether the scalar of a phoneme string at `offset` is a character of its own, moving `offset` past it.
// Its symbols beyond the inert scalars (β, ᵝ and the typographic quotes, dash and ellipsis) never join a
// neighbour either.
inline bool nextScalarStandsAlone(std::string_view text, std::size_t &offset) {
    // Most of a phoneme string is ASCII or two-byte scalars below U+0300 (the lead bytes C2 to CB).
    const auto byte = static_cast<unsigned char>(text[offset]);
    if (byte < 0x80) {
        ++offset;
        return byte != '\r';
    }
    if (byte >= 0xC2 && byte <= 0xCB && offset + 1 < text.size() &&
        (static_cast<unsigned char>(text[offset + 1]) & 0xC0) == 0x80) {
        offset += 2;
        return true;
    }
    const char32_t c = UnicodeUtf8::nextScalar(text, offset);
    return UnicodeUtf8::isInertScalar(c) || c == 0x03B2 || c == 0x1D5D || c == 0x201C || c == 0x201D ||
           c == 0x2014 || c == 0x2026;
}

// Whether every character of a phoneme string is one scalar: such a text splits by scalar without ICU.
bool isScalarPerCharacter(std::string_view text) {
    for (std::size_t offset = 0; offset < text.size();)
        if (!nextScalarStandsAlone(text, offset))
            return false;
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

// The scalar at `offset`, moving `offset` past it; the three-byte forms, which kana and kanji take, are
// read here rather than by a call.
inline char32_t nextScalarInline(std::string_view text, std::size_t &offset) {
    const auto lead = static_cast<unsigned char>(text[offset]);
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED &&
        offset + 2 < text.size()) { // no overlong, no surrogate
        const auto b1 = static_cast<unsigned char>(text[offset + 1]),
                   b2 = static_cast<unsigned char>(text[offset + 2]);
        if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
            offset += 3;
            return static_cast<char32_t>((lead & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F));
        }
    }
    return UnicodeUtf8::nextScalar(text, offset);
}

// What the joining asks of each word once: whether all its scalars are inert, and its first scalar.
struct WordFacts {
    bool inert = true;
    char32_t first = 0; // 0 for an empty word, which mayStartWith lets through
};

WordFacts wordFacts(std::string_view text) {
    WordFacts facts;
    for (std::size_t offset = 0; offset < text.size();) {
        const bool atFirst = offset == 0;
        const char32_t c = nextScalarInline(text, offset);
        if (atFirst)
            facts.first = c;
        if (!UnicodeUtf8::isInertScalar(c)) {
            facts.inert = false;
            break;
        }
    }
    return facts;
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

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Digits grouped by thousands ("1,000", "12,345,678") without their commas, so that they are read as one
// number rather than group by group ("1,000" was いち, ゼロ). Only a whole grouping counts: one to three
// digits not after a digit, a point or a digit and a comma, then groups of exactly three, and no digit
// or comma and digit after them; a list such as "1,2,3" keeps its commas.
std::string withoutThousandsSeparators(std::string text) {
    std::string out;
    std::size_t copied = 0;
    for (std::size_t start = 0; start < text.size(); ++start) {
        if (!isAsciiDigit(text[start]))
            continue;
        if (start > 0 && (isAsciiDigit(text[start - 1]) || text[start - 1] == '.' ||
                          (text[start - 1] == ',' && start > 1 && isAsciiDigit(text[start - 2]))))
            continue;
        std::size_t end = start;
        while (end < text.size() && isAsciiDigit(text[end]))
            ++end;
        if (end - start > 3)
            continue;
        std::size_t groups = 0;
        while (end + 3 < text.size() && text[end] == ',' && isAsciiDigit(text[end + 1]) &&
               isAsciiDigit(text[end + 2]) && isAsciiDigit(text[end + 3]) &&
               (end + 4 == text.size() || !isAsciiDigit(text[end + 4]))) {
            end += 4;
            ++groups;
        }
        const bool digitFollows =
            end < text.size() && (isAsciiDigit(text[end]) ||
                                  (text[end] == ',' && end + 1 < text.size() && isAsciiDigit(text[end + 1])));
        if (groups == 0 || digitFollows)
            continue;
        out.append(text, copied, start - copied);
        for (std::size_t at = start; at < end; ++at)
            if (text[at] != ',')
                out += text[at];
        copied = end;
        start = end - 1;
    }
    if (copied == 0)
        return text;
    out.append(text, copied);
    return out;
}

} // namespace

std::string normalize(std::string_view text) {
    const std::string composed = withoutThousandsSeparators(
        mayFoldMarks(text) ? UnicodeUtf8::nfkc(foldedMarks(text)) : UnicodeUtf8::nfkc(text));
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

namespace {

// A word as the joining and the mapping read it: views into the caller's strings.
struct WordView {
    std::string_view surface;
    std::string_view reading;
    int charType = 0;
    WordFacts facts;

    WordView(std::string_view surface, std::string_view reading, int charType)
        : surface(surface), reading(reading), charType(charType), facts(wordFacts(surface)) {}
};

// Walks the words in order, joining neighbours of one category that together are a ja_words entry
// (longest span first), and calls f(first, count, surface) for each word that results: `count` words
// from `first`, whose surfaces joined are `surface` (valid until the next call).
template <typename F>
void forEachJoinedWord(const std::vector<WordView> &words, const CanonicalStringSet &dictionaryWords, F &&f) {
    const JoinableSpans joinable(dictionaryWords);
    const std::size_t joinLimit = joinable.longestBytes;
    // A span is inert when each of its words is: each word is looked at once, and a span is written
    // out only when some length of it may be an entry.
    const bool allInert =
        std::all_of(words.begin(), words.end(), [](const WordView &word) { return word.facts.inert; });
    std::string span;
    std::vector<std::size_t> spanEnds;
    for (std::size_t i = 0; i < words.size();) {
        if (allInert && !joinable.mayStartWith(words[i].facts.first, true)) { // every span is inert then
            f(i, std::size_t{1}, words[i].surface);
            ++i;
            continue;
        }
        // The run of words of word i's category, only as far as a span could still match.
        spanEnds.clear();
        std::size_t spanLength = 0;
        bool inert = true;
        for (std::size_t j = i; j < words.size() && words[j].charType == words[i].charType &&
                                spanLength + words[j].surface.size() <= joinLimit;
             ++j) {
            spanLength += words[j].surface.size();
            spanEnds.push_back(spanLength);
            inert = inert && words[j].facts.inert;
        }
        span.clear();
        auto spanText = [&](std::size_t length) {
            if (span.empty())
                for (std::size_t j = i; j < i + spanEnds.size(); ++j)
                    span += words[j].surface;
            return std::string_view(span).substr(0, length);
        };
        std::size_t taken = 0;
        const bool mayJoin = joinable.mayStartWith(words[i].facts.first, inert);
        for (std::size_t count = mayJoin ? spanEnds.size() : 0; count > 0; --count)
            if (joinable.mayMatch(spanEnds[count - 1], inert) &&
                dictionaryWords.contains(spanText(spanEnds[count - 1]))) {
                taken = count;
                break;
            }
        if (taken <= 1) {
            f(i, std::size_t{1}, words[i].surface);
            ++i;
            continue;
        }
        f(i, taken, std::string_view(span).substr(0, spanEnds[taken - 1]));
        i += taken;
    }
}

// Where a word's phonemes stand between its neighbours'.
struct Placement {
    std::optional<bool> spaceBefore; // what becomes of the space after the word before, when it decides
    bool spaceAfter = true;
};

Placement placementOf(std::string_view surface, std::string_view phonemes) {
    if (surface.size() > 3 && phonemes.size() > 1) // longer than any mark and its phonemes
        return {std::nullopt, true};
    if (isOneOf(surface, openingSurfaces) || isOneOf(phonemes, openingPhonemes))
        return {true, false};
    if (isOneOf(surface, closingSurfaces) || isOneOf(phonemes, closingPhonemes))
        return {false, true};
    if (phonemes == " ")
        return {std::nullopt, false}; // the middle dot
    return {std::nullopt, true};
}

void removeSmallTsu(std::string &phonemes) {
    for (std::size_t at = phonemes.find("っ"); at != std::string::npos; at = phonemes.find("っ", at))
        phonemes.erase(at, std::string_view("っ").size());
}

} // namespace

std::vector<Token> romajiTokens(const std::vector<Word> &words, const CanonicalStringSet &dictionaryWords) {
    std::vector<WordView> views;
    views.reserve(words.size());
    for (const Word &word : words)
        views.emplace_back(word.surface, word.hira, word.charType);
    std::vector<Token> tokens;
    tokens.reserve(words.size());
    std::string joinedHira;
    forEachJoinedWord(views, dictionaryWords,
                      [&](std::size_t first, std::size_t count, std::string_view surface) {
                          std::string_view hira = words[first].hira;
                          if (count > 1) {
                              joinedHira.clear();
                              for (std::size_t j = first; j < first + count; ++j)
                                  joinedHira += words[j].hira;
                              hira = joinedHira;
                          }
                          std::string phonemes;
                          appendRomajiWord(phonemes, surface, hira, words[first].charType);
                          const Placement placement = placementOf(surface, phonemes);
                          if (placement.spaceBefore && !tokens.empty())
                              tokens.back().space = *placement.spaceBefore;
                          removeSmallTsu(phonemes);
                          tokens.push_back({std::move(phonemes), placement.spaceAfter});
                      });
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
        for (std::size_t space = text.find(' '); space != std::string_view::npos;
             space = text.find(' ', space + 1)) {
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

namespace {

constexpr std::string_view glottalStop = "ʔ";

// The words' phonemes written out in one pass, each followed by its space: runs of spaces become one,
// none stays at either end and the round brackets become guillemets. The spaces written beside a glottal
// stop are noted, so that only they are looked at again at the end.
class PhonemeWriter {
public:
    explicit PhonemeWriter(std::size_t capacity) { out_.reserve(capacity); }

    void space() { spacePending_ = !out_.empty(); }

    void text(std::string_view phonemes) {
        // Runs without a space or a round bracket go in whole; each scalar is looked at once, for them and
        // for whether it stands alone (see finish).
        std::size_t runStart = 0;
        for (std::size_t at = 0; at < phonemes.size();) {
            const char c = phonemes[at];
            if (c != ' ' && c != '(' && c != ')') {
                if (!nextScalarStandsAlone(phonemes, at))
                    scalarPerCharacter_ = false;
                continue;
            }
            if (at > runStart)
                write(phonemes.substr(runStart, at - runStart));
            if (c == ' ')
                space();
            else
                write(c == '(' ? "«" : "»");
            runStart = ++at;
        }
        if (runStart < phonemes.size())
            write(phonemes.substr(runStart));
    }

    // The text with the spaces around glottal stops removed (see removingSpacesAroundGlottalStop).
    std::string finish() && {
        if (besideGlottalStop_.empty())
            return std::move(out_); // every space stays
        if (!scalarPerCharacter_)
            return removingSpacesAroundGlottalStop(out_);
        // The characters beside a space are the scalars beside it. The spaces that go are squeezed out in
        // place: what moves down lands before the space last taken out, so the bytes still to be read
        // are untouched.
        std::size_t kept = 0, from = 0;
        auto moveDown = [&](std::size_t end) {
            std::char_traits<char>::move(out_.data() + kept, out_.data() + from, end - from);
            kept += end - from;
        };
        for (const std::size_t space : besideGlottalStop_) {
            const std::string_view text = out_;
            std::size_t previousStart = space;
            while (previousStart > 0 && (static_cast<unsigned char>(text[--previousStart]) & 0xC0) == 0x80) {
            }
            std::size_t nextEnd = space + 1;
            UnicodeUtf8::nextScalar(text, nextEnd); // a space is never last
            if (spaceStays(text.substr(previousStart, space - previousStart),
                           text.substr(space + 1, nextEnd - space - 1)))
                continue;
            moveDown(space);
            from = space + 1;
        }
        moveDown(out_.size());
        out_.resize(kept);
        return std::move(out_);
    }

private:
    void write(std::string_view run) {
        if (spacePending_) {
            if (out_.ends_with(glottalStop) || run.starts_with(glottalStop))
                besideGlottalStop_.push_back(out_.size());
            out_ += ' ';
            spacePending_ = false;
        }
        out_ += run;
    }

    std::string out_;
    bool spacePending_ = false;
    bool scalarPerCharacter_ = true;             // of out_ (see isScalarPerCharacter)
    std::vector<std::size_t> besideGlottalStop_; // byte offsets in out_
};

} // namespace

std::string phonemize(std::string_view text, const JapaneseTokenizer &tokenizer,
                      const CanonicalStringSet &words) {
    if (text.empty())
        return "";
    const std::string normalized = normalize(text);
    const std::vector<JapaneseTokenizer::Word> tokens = tokenizer.tokenize(normalized);

    // The words as views into the tokens; a reading is lowered into hiragana when its word is mapped.
    std::vector<WordView> readingWords;
    readingWords.reserve(tokens.size());
    for (const JapaneseTokenizer::Word &token : tokens) {
        const std::string &reading = !token.pron.empty()   ? token.pron
                                     : !token.kana.empty() ? token.kana
                                                           : token.surface;
        int charType = token.isUnknown ? token.charType : 6;
        if (charType == 7)
            charType = 6;
        readingWords.emplace_back(token.surface, reading, charType);
    }

    // Each word's phonemes go through one buffer into the writer. A word's space waits for the next
    // word, which may take it away or ask for it (see placementOf).
    PhonemeWriter writer(2 * normalized.size() + 16);
    std::string hira, phonemes;
    bool anyWord = false, spaceAfterLast = false;
    forEachJoinedWord(readingWords, words,
                      [&](std::size_t first, std::size_t count, std::string_view surface) {
                          const int charType = readingWords[first].charType;
                          hira.clear();
                          if (charType == 6) // the only category whose phonemes come from the reading
                              for (std::size_t j = first; j < first + count; ++j)
                                  appendHiragana(hira, readingWords[j].reading);
                          phonemes.clear();
                          appendRomajiWord(phonemes, surface, hira, charType);
                          const Placement placement = placementOf(surface, phonemes);
                          if (anyWord && placement.spaceBefore.value_or(spaceAfterLast))
                              writer.space();
                          removeSmallTsu(phonemes);
                          writer.text(phonemes);
                          anyWord = true;
                          spaceAfterLast = placement.spaceAfter;
                      });
    return std::move(writer).finish(); // a space after the last word would stand at the end
}

} // namespace DuzezorEduzu::JapaneseCutlet
