#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The text conventions the synthesis front ends share, on UTF-8 strings: characters are extended
// grapheme clusters, phoneme strings are sequences of scalars, case mapping is the full Unicode
// mapping, and the character properties are Unicode's (a character answers for its first scalar).
// Everything here works in UTF-8 byte offsets; ICU's UTF-16 offsets never leak out.
// Invalid UTF-8 reads as U+FFFD.
namespace DuzezorEduzu::UnicodeUtf8 {

// --- Scalars ---

// The scalar of two or more bytes starting at `offset` (see nextScalar).
char32_t nextMultiByteScalar(std::string_view text, std::size_t &offset);

// The scalar starting at `offset`; `offset` moves past it. An offset at or past the end is refused
// (std::out_of_range). Inline for the ASCII byte, which most calls of the front ends' per-character
// loops meet.
inline char32_t nextScalar(std::string_view text, std::size_t &offset) {
    if (offset < text.size()) {
        const auto c0 = static_cast<unsigned char>(text[offset]);
        if (c0 < 0x80) {
            ++offset;
            return c0;
        }
    }
    return nextMultiByteScalar(text, offset);
}
std::u32string scalars(std::string_view text);
// The scalar of two or more bytes (see appendScalar).
void appendMultiByteScalar(std::string &out, char32_t scalar);
// Appends the scalar's UTF-8 bytes; one that is no scalar (a surrogate, past U+10FFFF) as U+FFFD.
inline void appendScalar(std::string &out, char32_t scalar) {
    if (scalar < 0x80)
        out.push_back(static_cast<char>(scalar));
    else
        appendMultiByteScalar(out, scalar);
}
std::string fromScalars(std::u32string_view scalars);
// The bytes as well-formed UTF-8, each invalid sequence replaced by U+FFFD; valid text is copied as is.
std::string replacingInvalidUtf8(std::string_view bytes);
// The first / last scalar, or 0 for an empty text.
char32_t firstScalar(std::string_view text);
char32_t lastScalar(std::string_view text);

template <typename F> void forEachScalar(std::string_view text, F &&f) {
    std::size_t offset = 0;
    while (offset < text.size())
        f(nextScalar(text, offset));
}

// --- Characters (extended grapheme clusters) ---

// Below U+0300, the general punctuation (dashes, quotation marks, bullets, the ellipsis; not the
// spaces, joiners and direction marks), or kana, CJK punctuation, the common ideographs and the full- and
// half-width forms without their combining sound and tone marks: such a scalar neither extends, joins nor
// prepends a character, and a text made only of them is already in NFC.
inline bool isInertScalar(char32_t c) {
    return c < 0x300 || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
           (c >= 0x3000 && c <= 0x30FF && !(c >= 0x302A && c <= 0x302F) && c != 0x3099 && c != 0x309A) ||
           (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF01 && c <= 0xFF9D);
}

// The characters of the text in order, as views into it.
std::vector<std::string_view> characters(std::string_view text);
std::size_t characterCount(std::string_view text);
// The text without its last n characters (empty when it has n or fewer).
std::string_view droppingLastCharacters(std::string_view text, std::size_t n);
// The last character, or an empty view.
std::string_view lastCharacter(std::string_view text);

// Walks the characters of a text without listing them all first; ICU is asked only when the text
// holds something at or above U+0300 (or a carriage return).
class CharacterCursor {
public:
    explicit CharacterCursor(std::string_view text);
    bool atEnd() const { return offset_ >= text_.size(); }
    // The character `ahead` characters after the current one (0: the current one); empty past the end.
    std::string_view peek(std::size_t ahead = 0) const {
        return ahead == 0 ? text_.substr(offset_, end_ - offset_) : peekAhead(ahead);
    }
    void advance();
    // Byte offset of the current character.
    std::size_t offset() const { return offset_; }

private:
    std::string_view peekAhead(std::size_t ahead) const;
    // Sets end_ for the character at offset_.
    void findEnd();

    std::string_view text_;
    std::size_t offset_ = 0;
    std::size_t end_ = 0; // of the current character; offset_ past the end
    std::vector<std::size_t> bounds_; // for texts that need ICU; empty otherwise
    std::size_t boundIndex_ = 0;
};

template <typename F> void forEachCharacter(std::string_view text, F &&f) {
    for (CharacterCursor cursor(text); !cursor.atEnd(); cursor.advance())
        f(cursor.peek());
}

// --- Normal forms ---

std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
std::string nfkc(std::string_view text);
std::string nfkd(std::string_view text);
bool isNFC(std::string_view text);

// --- Full case mapping (not tied to a locale) ---

std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// --- Scalar properties ---

bool isAlphabetic(char32_t c);
// Any Numeric_Type other than None (decimal, digit or numeric).
bool hasNumericType(char32_t c);
bool isWhiteSpace(char32_t c);
bool isDiacritic(char32_t c);
// General category L or M.
bool isLetterOrMark(char32_t c);
// General category Nd.
bool isDecimalDigit(char32_t c);

// --- Character properties: those of the character's first scalar ---

inline bool isLetter(std::string_view character) {
    return isAlphabetic(firstScalar(character));
}
inline bool isNumber(std::string_view character) {
    return hasNumericType(firstScalar(character));
}
inline bool isWhiteSpace(std::string_view character) {
    return isWhiteSpace(firstScalar(character));
}

// Letter case of a whole character: a single scalar with the Uppercase (Lowercase) property, or a
// character that upper-casing (lower-casing) leaves as it is while the other mapping changes it.
bool isUppercase(std::string_view character);
bool isLowercase(std::string_view character);

// Canonical equivalence of two texts.
bool canonicallyEqual(std::string_view a, std::string_view b);

// Without white space and line breaks (White_Space) at either end.
std::string trimmedWhiteSpace(std::string_view text);
// Without blanks (tab and space separators) at either end.
std::string trimmedBlanks(std::string_view text);

} // namespace DuzezorEduzu::UnicodeUtf8
