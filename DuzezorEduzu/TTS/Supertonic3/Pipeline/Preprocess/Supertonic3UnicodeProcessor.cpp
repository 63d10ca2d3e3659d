#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Constants.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Error.h"
#include "platform/sys/NumberCheck.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <array>

namespace DuzezorEduzu {

namespace {

bool supertonic3IsEmoji(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x1F1E6 && c <= 0x1F1FF);
}

// The symbol replacements and the decorative symbols for one scalar: what it becomes, or 0 when it
// goes. Every replacement is one scalar in and none of the outputs is replaced or removed again, so
// one pass gives what the ordered table gives.
constexpr char32_t supertonic3Symbol(char32_t c) {
    switch (c) {
    case 0x2013: // en dash
    case 0x2011: // non-breaking hyphen
    case 0x2014: // em dash
        return U'-';
    case U'_':
    case U'[':
    case U']':
    case U'|':
    case U'/':
    case U'#':
    case 0x2192: // rightwards arrow
    case 0x2190: // leftwards arrow
        return U' ';
    case 0x201C:
    case 0x201D:
        return U'"';
    case 0x2018:
    case 0x2019:
    case 0x00B4: // acute accent
    case U'`':
        return U'\'';
    case 0x2665: // decorative symbols
    case 0x2606:
    case 0x2661:
    case 0x00A9:
    case U'\\':
        return 0;
    default:
        return c;
    }
}

// The same for ASCII, looked up: most of a text is ASCII.
const std::array<char32_t, 128> &supertonic3AsciiSymbols() {
    static const std::array<char32_t, 128> table = [] {
        std::array<char32_t, 128> out{};
        for (char32_t c = 0; c < 128; ++c)
            out[c] = supertonic3Symbol(c);
        return out;
    }();
    return table;
}

bool supertonic3IsSpacedMark(char32_t c) {
    return c == U',' || c == U'.' || c == U'!' || c == U'?' || c == U';' || c == U':' || c == U'\'';
}

constexpr bool supertonic3IsDoubledMark(char32_t c) {
    return c == U'"' || c == U'\'' || c == U'`';
}

// ASCII scalars that none of the rules below looks at when nothing is held or pending.
constexpr std::array<bool, 128> supertonic3PlainAscii = [] {
    std::array<bool, 128> out{};
    for (char32_t c = 0; c < 128; ++c)
        out[c] = c > U' ' && !supertonic3IsDoubledMark(c) && c != U'@' && c != U'e' && c != U'i';
    return out;
}();

// Bytes that may pass through in bulk while nothing is held or pending: plain ASCII that the
// symbol table keeps (1), and "e" and "i" (2), which only do when no expression can start there.
constexpr std::array<unsigned char, 256> supertonic3RunBytes = [] {
    std::array<unsigned char, 256> out{};
    for (char32_t c = 0; c < 128; ++c) {
        if (supertonic3Symbol(c) != c)
            continue;
        if (supertonic3PlainAscii[c])
            out[c] = 1;
        else if (c == U'e' || c == U'i')
            out[c] = 2;
    }
    return out;
}();

// Whether "e" or "i" before this byte can start no expression: only a full stop does, or a
// backslash, non-ASCII scalar or symbol that steps 2 to 4 may remove or turn into something else.
constexpr bool supertonic3EndsNoExpression(unsigned char next) {
    return next < 0x80 && next != '.' && next != '\\' && supertonic3Symbol(next) == next;
}

// A single space between a plain byte of the run and a plain byte that is no spaced mark: the rules
// below write it as it is, since nothing is held, no space pends and none was just written.
bool supertonic3PassesSpace(std::string_view text, std::size_t offset, std::size_t runStart) {
    if (text[offset] != ' ' || offset == runStart || offset + 1 >= text.size())
        return false;
    const auto next = static_cast<unsigned char>(text[offset + 1]);
    return supertonic3RunBytes[next] == 1 && !supertonic3IsSpacedMark(next);
}

// The end of the run of bytes from `offset` that pass through unchanged.
std::size_t supertonic3PlainRunEnd(std::string_view text, std::size_t offset) {
    const std::size_t runStart = offset;
    while (offset < text.size()) {
        const unsigned char kind = supertonic3RunBytes[static_cast<unsigned char>(text[offset])];
        const bool passes = kind == 1 ||
                            (kind == 2 && offset + 1 < text.size() &&
                             supertonic3EndsNoExpression(static_cast<unsigned char>(text[offset + 1]))) ||
                            (kind == 0 && supertonic3PassesSpace(text, offset, runStart));
        if (!passes)
            break;
        ++offset;
    }
    return offset;
}

// The regular-expression class \s.
bool supertonic3IsRegexSpace(char32_t c) {
    if (c < 0x80)
        return c == U' ' || (c >= U'\t' && c <= U'\r');
    return platform::text::UnicodeText::isRegexSpace(static_cast<UChar32>(c));
}

// Steps 5 to 8 over the scalars that step 4 leaves, fed one at a time and appended to a buffer, so a
// long text is walked once. Each step gives what its own pass over the whole text would:
// - the expressions ("@", "e.g.,", "i.e.,") are matched left to right, holding back at most a
//   possible match's first five scalars; no replacement can form or overlap another's match;
// - a space goes when a mark follows it, so of a longer run only the last space goes;
// - halving a run of one doubled mark until no pair is left leaves one, and nothing here makes two
//   of a mark meet that were apart, so a mark goes when the previous kept scalar is the same mark;
// - every run of white space becomes one space, and none is written at the start.
class Supertonic3Tail {
public:
    // Appends after `out`'s first `length` scalars; the buffer's size serves as its capacity.
    Supertonic3Tail(std::u32string &out, std::size_t length) : out_(out), length_(length) {}

    // Most of a text takes the first branch: an ASCII scalar that no rule looks at, with nothing held
    // or pending.
    void feed(char32_t c) {
        if (c < 0x80 && supertonic3PlainAscii[c] && heldCount_ == 0 && !pendingSpace_) {
            previous_ = c;
            inSpace_ = false;
            append(c);
        } else {
            feedRule(c);
        }
    }

    // Nothing held back and no space pending: a run of plain bytes may be appended as it is.
    bool clear() const { return heldCount_ == 0 && !pendingSpace_; }
    void appendPlainRun(std::string_view run) {
        while (capacity_ - length_ < run.size())
            grow();
        for (std::size_t k = 0; k < run.size(); ++k)
            data_[length_ + k] = static_cast<unsigned char>(run[k]);
        length_ += run.size();
        previous_ = static_cast<unsigned char>(run.back());
        inSpace_ = false;
    }

    // The length written.
    std::size_t finish() {
        // What is still held can no longer complete a match.
        while (heldCount_ > 0)
            releaseFirst();
        if (pendingSpace_) {
            pendingSpace_ = false;
            put(U' ');
        }
        out_.resize(length_);
        return length_;
    }

private:
    void feedRule(char32_t c) {
        if (heldCount_ == 0) {
            if (c == U'@')
                spacedAll(U" at ");
            else if (c == U'e' || c == U'i')
                held_[heldCount_++] = c;
            else
                spaced(c);
            return;
        }
        if (heldCount_ == 1 && c != U'.') {
            // The usual end of a held "e" or "i": a plain word goes on.
            heldCount_ = 0;
            spaced(held_[0]);
            feed(c);
            return;
        }
        held_[heldCount_++] = c;
        const bool example = held_[0] == U'e';
        const std::u32string_view pattern = example ? U"e.g.," : U"i.e.,";
        if (std::u32string_view(held_.data(), heldCount_) == pattern.substr(0, heldCount_)) {
            if (heldCount_ == pattern.size()) {
                heldCount_ = 0;
                spacedAll(example ? U"for example, " : U"that is, ");
            }
            return;
        }
        releaseFirst();
    }

    // The first held scalar starts no match: it goes out, and the scan resumes at the next one.
    void releaseFirst() {
        const std::array<char32_t, 5> rest = held_;
        const std::size_t count = heldCount_;
        heldCount_ = 0;
        spaced(rest[0]);
        for (std::size_t k = 1; k < count; ++k)
            feed(rest[k]);
    }

    void spacedAll(std::u32string_view text) {
        for (const char32_t c : text)
            spaced(c);
    }

    void spaced(char32_t c) {
        if (pendingSpace_) {
            pendingSpace_ = false;
            if (!supertonic3IsSpacedMark(c))
                put(U' ');
        }
        if (c == U' ') {
            pendingSpace_ = true;
            return;
        }
        put(c);
    }

    void put(char32_t c) {
        if (supertonic3IsDoubledMark(c) && previous_ == c)
            return;
        previous_ = c;
        if (supertonic3IsRegexSpace(c)) {
            if (!inSpace_)
                append(U' ');
            inSpace_ = true;
        } else {
            append(c);
            inSpace_ = false;
        }
    }

    void append(char32_t c) {
        if (length_ == capacity_)
            grow();
        data_[length_++] = c;
    }

    void grow() {
        out_.resize(2 * capacity_ + 16);
        data_ = out_.data();
        capacity_ = out_.size();
    }

    std::u32string &out_;
    char32_t *data_ = out_.data();
    std::size_t capacity_ = out_.size();
    std::size_t length_;
    std::array<char32_t, 5> held_{};
    std::size_t heldCount_ = 0;
    bool pendingSpace_ = false;
    char32_t previous_ = 0;
    bool inSpace_ = true;
};

bool supertonic3EndsSentence(char32_t c) {
    switch (c) {
    case U'.':
    case U'!':
    case U'?':
    case U';':
    case U':':
    case U',':
    case U'\'':
    case U'"':
    case 0x201C:
    case 0x201D:
    case 0x2018:
    case 0x2019:
    case U')':
    case U']':
    case U'}':
    case 0x2026:
    case 0x3002:
    case 0x300D:
    case 0x300F:
    case 0x3011:
    case 0x3009:
    case 0x300B:
    case 0x203A:
    case 0x00BB:
        return true;
    default:
        return false;
    }
}

// Whether the last user-perceived character is one of the closing marks on its own (a mark that
// something joins into a larger character does not count).
bool supertonic3EndsWithClosingMark(std::u32string_view text) {
    if (!supertonic3EndsSentence(text.back()))
        return false;
    const std::size_t tail = std::min<std::size_t>(text.size(), 32);
    const std::string utf8 = UnicodeUtf8::fromScalars(text.substr(text.size() - tail));
    const std::string_view last = UnicodeUtf8::lastCharacter(utf8);
    if (last.empty())
        return false;
    std::size_t offset = 0;
    UnicodeUtf8::nextScalar(last, offset);
    return offset == last.size();
}

// The whole normalisation into `out`.
void supertonic3Preprocess(std::string_view text, std::string_view lang, std::u32string &out) {
    const std::string decomposed = UnicodeUtf8::nfkd(text);
    const std::u32string code = UnicodeUtf8::scalars(lang);
    // Room for every scalar and the tags; the expressions may need more, which the tail adds.
    out.resize(decomposed.size() + 2 * code.size() + 8);
    std::size_t length = 0;
    out[length++] = U'<';
    for (const char32_t c : code)
        out[length++] = c;
    out[length++] = U'>';
    const std::size_t bodyStart = length;

    Supertonic3Tail tail(out, length);
    const auto &ascii = supertonic3AsciiSymbols();
    for (std::size_t offset = 0; offset < decomposed.size();) {
        if (tail.clear()) {
            const std::size_t runEnd = supertonic3PlainRunEnd(decomposed, offset);
            if (runEnd > offset) {
                tail.appendPlainRun(std::string_view(decomposed).substr(offset, runEnd - offset));
                offset = runEnd;
                continue;
            }
        }
        const auto byte = static_cast<unsigned char>(decomposed[offset]);
        char32_t mapped;
        if (byte < 0x80) {
            mapped = ascii[byte];
            ++offset;
        } else {
            const char32_t c = UnicodeUtf8::nextScalar(decomposed, offset);
            mapped = supertonic3IsEmoji(c) ? 0 : supertonic3Symbol(c);
        }
        if (mapped != 0)
            tail.feed(mapped);
    }
    tail.finish();

    // Every white-space character is a single space by now, and none leads.
    if (out.size() > bodyStart && out.back() == U' ')
        out.pop_back();
    if (out.size() > bodyStart && !supertonic3EndsWithClosingMark(std::u32string_view(out).substr(bodyStart)))
        out.push_back(U'.');
    out += U"</";
    out += code;
    out.push_back(U'>');
}

} // namespace

std::u32string Supertonic3UnicodeProcessor::preprocessedScalars(std::string_view text,
                                                                std::string_view lang) {
    std::u32string out;
    supertonic3Preprocess(text, lang, out);
    return out;
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view text, std::string_view lang) {
    return UnicodeUtf8::fromScalars(preprocessedScalars(text, lang));
}

std::vector<std::vector<std::vector<float>>>
Supertonic3UnicodeProcessor::mask(const std::vector<int> &lengths, int maxLen) {
    // A width near INT_MAX would size gigabytes of mask; frames and characters stay far below.
    platform::sys::NumberCheck("Supertonic3UnicodeProcessor.mask").atMost(maxLen, 1 << 24, "maxLen");
    std::vector<std::vector<std::vector<float>>> out;
    out.reserve(lengths.size());
    const int width = std::max(maxLen, 0);
    for (const int length : lengths) {
        std::vector<float> row(static_cast<std::size_t>(width), 0.0f);
        std::fill_n(row.begin(), std::clamp(length, 0, width), 1.0f);
        out.push_back({std::move(row)});
    }
    return out;
}

Supertonic3UnicodeProcessor::Encoded
Supertonic3UnicodeProcessor::encode(const std::vector<std::string> &texts,
                                    const std::vector<std::string> &languages) const {
    constexpr int fixed = Supertonic3Constants::textTFixed;
    Encoded encoded;
    std::vector<int> lengths;
    const std::size_t count = std::min(texts.size(), languages.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (!Supertonic3Constants::isAvailableLanguage(languages[i]))
            throw Supertonic3Error::unsupportedLanguage(languages[i]);
        // Scratch kept per thread: long texts would otherwise allocate and free large buffers per call.
        thread_local std::u32string scalars;
        supertonic3Preprocess(texts[i], languages[i], scalars);
        const int length = static_cast<int>(std::min<std::size_t>(scalars.size(), fixed));
        std::vector<int64_t> row(fixed, 0);
        for (int j = 0; j < length; ++j) {
            const auto value = static_cast<std::size_t>(scalars[static_cast<std::size_t>(j)]);
            row[static_cast<std::size_t>(j)] = value < indexer.size() ? indexer[value] : -1;
        }
        encoded.ids.push_back(std::move(row));
        lengths.push_back(length);
    }
    encoded.mask = mask(lengths, fixed);
    return encoded;
}

} // namespace DuzezorEduzu
