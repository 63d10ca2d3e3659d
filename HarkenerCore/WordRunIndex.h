#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

namespace HarkenerCore {

// Where given ASCII words start in a text that is edited by whole-word replacements, so that many
// literal rules can be tried without scanning the whole text for each. A word is a maximal run of
// letters, digits and U+0345 (what a whole-word match may not touch), or of letters only, made of
// ASCII only, compared in ASCII lower case. A replaced range never cuts or joins words (its
// neighbours are never word characters), so the words outside it stay as they were and the
// inserted text brings its own.
class WordRunIndex {
public:
    // The words worth looking up, fixed once for many texts.
    class Vocabulary {
    public:
        // Adds a lower-case ASCII word; returns its number.
        uint32_t add(std::u16string_view word);
        std::optional<uint32_t> find(std::u16string_view word) const;
        bool empty() const { return ids_.empty(); }

    private:
        struct Hash {
            using is_transparent = void;
            std::size_t operator()(std::u16string_view s) const { return std::hash<std::u16string_view>()(s); }
        };
        static std::size_t filterBit(std::u16string_view word);
        std::unordered_map<std::u16string, uint32_t, Hash, std::equal_to<>> ids_;
        std::vector<uint64_t> filter_ = std::vector<uint64_t>(1u << 8, 0); // by length and end letters
    };

    // Calls sink(start, end) for each ASCII word of the text, in order.
    template <typename Sink>
    static void forEachWord(const char16_t *p, int32_t n, Sink &&sink, bool lettersOnly = false);

    WordRunIndex(const Vocabulary &vocabulary, const icu::UnicodeString &text, bool lettersOnly = false);

    // The text had each of the sorted, disjoint ranges replaced by the same insertion of
    // insertedLength units, holding the given words (number, offset in the insertion). A negative
    // insertedLength is refused by name.
    void replaced(std::vector<std::pair<int32_t, int32_t>> ranges, int32_t insertedLength,
                  std::vector<std::pair<uint32_t, int32_t>> insertedWords);
    // Whether the word may occur in the current text (false: certainly not).
    bool mayHold(uint32_t word) const;
    // Every start of the word in the current text, ascending.
    std::vector<int32_t> starts(uint32_t word) const;
    // About how many steps starts(word) takes (each first-text start is followed through every edit).
    std::size_t startsCost(uint32_t word) const;

private:
    struct Edit {
        std::vector<int32_t> starts, ends;
        std::vector<int64_t> removedBefore; // units removed by the ranges before each one
        int32_t insertedLength;
        std::vector<std::pair<uint32_t, int32_t>> insertedWords;
    };
    // A position of the text before edit e in the text after it; nothing when it was replaced.
    static std::optional<int32_t> mapThrough(const Edit &e, int32_t position);
    std::optional<int32_t> mapFrom(std::size_t firstEdit, int32_t position) const;

    std::vector<std::pair<uint32_t, int32_t>> found_; // (word, start) in the first text, sorted
    std::vector<Edit> edits_;
};

template <typename Sink>
void WordRunIndex::forEachWord(const char16_t *p, int32_t n, Sink &&sink, bool lettersOnly) {
    auto asciiWordChar = [lettersOnly](char16_t c) {
        return static_cast<unsigned>((c | 0x20) - 'a') < 26 ||
               (!lettersOnly && static_cast<unsigned>(c - '0') < 10);
    };
    auto wordChar = [&](UChar32 c) {
        if (c < 0x80)
            return asciiWordChar(static_cast<char16_t>(c));
        if (lettersOnly)
            return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0;
        return c == 0x0345 || (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    };
    int32_t i = 0;
    while (i < n) {
        if (p[i] < 0x80 && !asciiWordChar(p[i])) { // most characters between words
            ++i;
            continue;
        }
        int32_t start = i;
        UChar32 c;
        U16_NEXT(p, i, n, c);
        if (!wordChar(c))
            continue;
        bool ascii = c < 0x80;
        int32_t end = i;
        while (end < n) {
            if (p[end] < 0x80) { // most characters of a word
                if (!asciiWordChar(p[end]))
                    break;
                ++end;
                continue;
            }
            int32_t next = end;
            U16_NEXT(p, next, n, c);
            if (!wordChar(c))
                break;
            ascii = false;
            end = next;
        }
        if (ascii)
            sink(start, end);
        i = end;
    }
}

} // namespace HarkenerCore
