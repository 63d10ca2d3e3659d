#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

// Small text helpers over ICU shared by the service core (clean-up, corrections, terms) and the
// speech library (vocabulary files, tokenizers).
// Text is UTF-8 outside; ICU works in UTF-16, so offsets here are UTF-16 code units.
// Invalid UTF-8 becomes U+FFFD on the way in.
namespace platform::text::UnicodeText {

icu::UnicodeString fromUtf8(std::string_view text);
std::string toUtf8(const icu::UnicodeString &text);
// Well-formed UTF-8: no stray or truncated sequences, overlong forms, surrogates or values past U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Full Unicode case mapping, not tied to a locale.
icu::UnicodeString lowercased(const icu::UnicodeString &text);
icu::UnicodeString uppercased(const icu::UnicodeString &text);
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// Full case folding, the form case-insensitive matching compares.
icu::UnicodeString caseFolded(const icu::UnicodeString &text);
// Canonical composition (NFC) and the compatibility forms (NFKC, NFKD).
icu::UnicodeString canonicalComposed(const icu::UnicodeString &text);
icu::UnicodeString compatibilityComposed(const icu::UnicodeString &text);
icu::UnicodeString compatibilityDecomposed(const icu::UnicodeString &text);
// Canonical decomposition (NFD), and the same with the nonspacing marks removed (diacritic folding).
icu::UnicodeString canonicalDecomposed(const icu::UnicodeString &text);
icu::UnicodeString diacriticFolded(const icu::UnicodeString &text);

// User-perceived characters: boundaries (offsets including 0 and the length) and count.
std::vector<int32_t> characterBoundaries(const icu::UnicodeString &text);
// True when every code unit is a character of its own (below U+0300, no CR LF pair).
bool oneUnitPerCharacter(const icu::UnicodeString &text);
std::size_t characterCount(const icu::UnicodeString &text);
std::size_t characterCount(std::string_view utf8);
// The user-perceived characters of a UTF-8 text, each as UTF-8.
std::vector<std::string> characters(std::string_view utf8);

bool isLetterOrNumberSlow(UChar32 c);
bool isLetterSlow(UChar32 c);
bool isWhiteSpaceSlow(UChar32 c);

// \p{L} or \p{N}. ASCII is answered inline: these run once per character of long texts.
inline bool isLetterOrNumber(UChar32 c) {
    if (c < 0x80)
        return static_cast<unsigned>((c | 0x20) - 'a') < 26 || static_cast<unsigned>(c - '0') < 10;
    return isLetterOrNumberSlow(c);
}
// \p{L}
inline bool isLetter(UChar32 c) {
    if (c < 0x80)
        return static_cast<unsigned>((c | 0x20) - 'a') < 26;
    return isLetterSlow(c);
}
// Unicode White_Space, line breaks included.
inline bool isWhiteSpace(UChar32 c) {
    if (c < 0x80)
        return c == ' ' || (c >= '\t' && c <= '\r');
    // U+3000, the ideographic space, is the last White_Space code point.
    if (c > 0x3000)
        return false;
    return isWhiteSpaceSlow(c);
}
bool isBlank(UChar32 c); // the tab and the space separators (Zs), no line breaks

// Calls sink(start, end) for each maximal run of code points that inRun accepts, in text order;
// stops early when sink returns false.
template <typename InRun, typename Sink>
void forEachRun(const icu::UnicodeString &text, InRun &&inRun, Sink &&sink) {
    const char16_t *p = text.getBuffer();
    const int32_t n = text.length();
    int32_t i = 0;
    while (i < n) {
        int32_t start = i;
        UChar32 c;
        U16_NEXT(p, i, n, c);
        if (!inRun(c))
            continue;
        int32_t end = i;
        while (end < n) {
            int32_t next = end;
            U16_NEXT(p, next, n, c);
            if (!inRun(c))
                break;
            end = next;
        }
        if (!sink(start, end))
            return;
        i = end;
    }
}

// Removes blanks (tab and Zs) from both ends.
std::string trimmedBlanks(std::string_view text);
// Removes white space and line breaks from both ends.
icu::UnicodeString trimmedWhiteSpace(const icu::UnicodeString &text);
std::string trimmedWhiteSpace(std::string_view text);

// A pattern that matches the text literally / a replacement template that inserts it literally.
icu::UnicodeString escapedPattern(const icu::UnicodeString &text);
icu::UnicodeString escapedTemplate(const icu::UnicodeString &text);

// "(?<![\p{L}\p{N}])" and "(?![\p{L}\p{N}])" for case-insensitive patterns, with the class taken out of
// case-insensitive mode: ICU then skips closing it over case, which costs milliseconds per pattern.
// The closure adds exactly one single character, U+0345, so it is listed explicitly.
inline constexpr const char16_t *noLetterOrNumberBefore = u"(?-i:(?<![\\p{L}\\p{N}\\u0345]))";
inline constexpr const char16_t *noLetterOrNumberAfter = u"(?-i:(?![\\p{L}\\p{N}\\u0345]))";

// A compiled ICU regular expression. A pattern that does not compile gives an invalid Regex whose
// operations leave the text alone.
class Regex {
public:
    Regex() = default;
    explicit Regex(const icu::UnicodeString &pattern, bool caseInsensitive = false);
    bool valid() const { return pattern_ != nullptr; }
    // Replaces every match; the template may use $1. Returns the number of matches.
    int32_t replaceAll(icu::UnicodeString &text, const icu::UnicodeString &replacementTemplate) const;
    int32_t countMatches(const icu::UnicodeString &text) const;
    // Start and end offsets of every match, in order.
    std::vector<std::pair<int32_t, int32_t>> matches(const icu::UnicodeString &text) const;

    // Matching anchored at chosen offsets of one text; look-behind still sees the text before.
    class Anchored {
    public:
        Anchored(const Regex &regex, const icu::UnicodeString &text);
        ~Anchored();
        // The end of a match starting exactly at start, if there is one.
        std::optional<int32_t> matchAt(int32_t start);

    private:
        std::unique_ptr<icu::RegexMatcher> matcher_;
        int32_t length_;
    };

    // Matching confined to chosen stretches of one text, each searched as if it were the whole text:
    // look-ahead and look-behind see nothing outside it. One matcher serves every stretch.
    class Stretches {
    public:
        Stretches(const Regex &regex, const icu::UnicodeString &text);
        ~Stretches();
        // Appends the start and end offsets of every match inside [start, limit), in order.
        void appendMatches(int32_t start, int32_t limit, std::vector<std::pair<int32_t, int32_t>> &out);

    private:
        std::unique_ptr<icu::RegexMatcher> matcher_;
    };

private:
    std::shared_ptr<const icu::RegexPattern> pattern_;
};

// Whole-word literal replacement without a regular expression, for the common case of an ASCII
// literal. It gives exactly what a case-insensitive noLetterOrNumberBefore + escapedPattern(literal) +
// noLetterOrNumberAfter scan replacing with escapedTemplate(replacement) gives, provided
// foldsIntoAscii(text) is false: then only ASCII text can match an ASCII literal.
class WholeWordLiteral {
public:
    explicit WholeWordLiteral(const icu::UnicodeString &literal);
    // False when the literal is empty or not ASCII: use the regular expression.
    bool usable() const { return usable_; }
    // Replaces every match; returns the number of matches.
    int32_t replaceAll(icu::UnicodeString &text, const icu::UnicodeString &replacement) const;
    // Start and end of every match, leftmost first, none overlapping.
    std::vector<std::pair<int32_t, int32_t>> findAll(const icu::UnicodeString &text) const;
    // Whether a match starts exactly at i.
    bool matchesAt(const char16_t *p, int32_t n, int32_t i) const;
    int32_t length() const { return static_cast<int32_t>(lower_.size()); }

private:
    std::u16string lower_;
    bool usable_ = false;
};

// True when some non-ASCII character of the text case-folds to something holding ASCII (like U+017F
// or U+212A): such a character can match an ASCII literal case-insensitively.
bool foldsIntoAscii(const icu::UnicodeString &text);

// Copies text with each of the sorted, disjoint ranges replaced by the same replacement.
icu::UnicodeString replaced(const icu::UnicodeString &text,
                            const std::vector<std::pair<int32_t, int32_t>> &ranges,
                            const icu::UnicodeString &replacement);

// ICU's \s: the White_Space property (the separators Z, tab to carriage return, U+0085).
bool isRegexSpace(UChar32 c);

} // namespace platform::text::UnicodeText
