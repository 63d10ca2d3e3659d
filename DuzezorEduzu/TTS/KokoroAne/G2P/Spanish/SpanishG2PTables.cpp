#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2PTables.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace DuzezorEduzu::SpanishG2P::Tables {

namespace {

constexpr std::string_view unstressedWords[] = {
    "de", "la", "el",  "en",  "que", "y",   "los", "a",    "las", "se",    "del", "con",
    "su", "por", "o",  "al",  "sus", "si",  "lo",  "le",   "sin", "tras",  "e",   "quien",
    "u",  "nos", "mis", "me", "te",  "mi",  "tu",  "tus",  "les", "os"};
constexpr std::string_view secondaryWords[] = {
    "para",  "como",  "entre", "pero",    "cuando",  "sobre",   "desde",   "hacia",    "hasta",   "quienes", "bajo",
    "aunque", "donde", "mientras", "porque", "nuestros", "nuestra", "nuestro", "nuestras", "ante", "cuanto"};
constexpr std::size_t longestFunctionWord = 8;

// A word of up to eight bytes as one number with its length, so a list is read a word per comparison.
struct PackedWord {
    uint64_t bytes = 0;
    std::size_t size = 0;

    constexpr PackedWord() = default;
    constexpr explicit PackedWord(std::string_view word) : size(word.size()) {
        for (char c : word)
            bytes = bytes << 8 | static_cast<unsigned char>(c);
    }
    constexpr bool operator==(const PackedWord &) const = default;
};

template <std::size_t N> constexpr std::array<PackedWord, N> packedList(const std::string_view (&words)[N]) {
    std::array<PackedWord, N> packed{};
    for (std::size_t i = 0; i < N; ++i)
        packed[i] = PackedWord(words[i]);
    return packed;
}

constexpr auto packedUnstressed = packedList(unstressedWords);
constexpr auto packedSecondary = packedList(secondaryWords);

bool isAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Whether first followed by second spells whole; the phone pairs are compared without being joined.
bool joinsTo(std::string_view whole, std::string_view first, std::string_view second) {
    return whole.size() == first.size() + second.size() && whole.starts_with(first) && whole.ends_with(second);
}

template <std::size_t N> bool listed(const std::array<PackedWord, N> &words, PackedWord word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

} // namespace

Stress wordStress(std::string_view lowered) {
    // The words are ASCII; a word that is not can only match through its NFC form.
    if (!isAscii(lowered) && !UnicodeUtf8::isNFC(lowered)) {
        const std::string composed = UnicodeUtf8::nfc(lowered);
        return isAscii(composed) ? wordStress(composed) : Stress::primary;
    }
    if (lowered.size() > longestFunctionWord)
        return Stress::primary;
    const PackedWord word(lowered);
    return listed(packedUnstressed, word) ? Stress::none
           : listed(packedSecondary, word) ? Stress::secondary
                                           : Stress::primary;
}

// Function-local statics: built once, safe against a concurrent first use.

const CanonicalStringSet &pauseMarks() {
    static const CanonicalStringSet set{",", ".", "!",      "?",      ";",  ":",      "\u2014", "\u2026",
                                        "(", ")", "\u00ab", "\u00bb", "\"", "\u201c", "\u201d"};
    return set;
}

const CanonicalStringSet &attachLeft() {
    static const CanonicalStringSet set{",", ".", "!", "?", ";", ":", "\u2026", ")", "\u00bb", "\u201d"};
    return set;
}

const CanonicalStringSet &attachRight() {
    static const CanonicalStringSet set{"\u00bf", "\u00a1", "(", "\u00ab", "\u201c"};
    return set;
}

const CanonicalStringMap<std::string> &letterNames() {
    static const CanonicalStringMap<std::string> map{
        {"a", "a"},       {"b", "be"},   {"c", "ce"},   {"d", "de"},       {"e", "e"},
        {"f", "efe"},     {"g", "ge"},   {"h", "ache"}, {"i", "i"},        {"j", "jota"},
        {"k", "ka"},      {"l", "ele"},  {"m", "eme"},  {"n", "ene"},      {"\u00f1", "e\u00f1e"},
        {"o", "o"},       {"p", "pe"},   {"q", "cu"},   {"r", "ere"},      {"s", "ese"},
        {"t", "te"},      {"u", "u"},    {"v", "uve"},  {"w", "uvedoble"}, {"x", "equis"},
        {"y", "igriega"}, {"z", "zeta"},
    };
    return map;
}

bool isOnsetCluster(std::string_view first, std::string_view second) {
    static constexpr std::string_view clusters[] = {"p\u027e", "b\u027e", "t\u027e", "d\u027e", "k\u027e",
                                                    "\u0261\u027e", "f\u027e", "pl", "bl", "kl",
                                                    "\u0261l", "fl", "tl"};
    for (std::string_view cluster : clusters)
        if (joinsTo(cluster, first, second))
            return true;
    return false;
}

std::string_view fallingDiphthong(std::string_view vowel, std::string_view glide) {
    static constexpr std::pair<std::string_view, std::string_view> diphthongs[] = {
        {"ai", "I"}, {"au", "W"}, {"ei", "A"}, {"oi", "o\u026a"}, {"eu", "e\u028a"}, {"ui", "uj"}, {"ou", "o\u028a"}};
    for (const auto &[key, symbol] : diphthongs)
        if (joinsTo(key, vowel, glide))
            return symbol;
    return {};
}

char32_t soleScalar(std::string_view character) {
    if (character.size() == 1)
        return static_cast<unsigned char>(character[0]) < 0x80 ? static_cast<char32_t>(character[0])
                                                               : noSoleScalar;
    if (character.empty())
        return noSoleScalar;
    std::size_t end = 0;
    const char32_t first = UnicodeUtf8::nextScalar(character, end);
    // A lone scalar below U+0300 is its own NFC form.
    if (end == character.size() && first < 0x300)
        return first;
    const std::string normalized = UnicodeUtf8::nfc(character);
    std::size_t offset = 0;
    const char32_t c = UnicodeUtf8::nextScalar(normalized, offset);
    return offset == normalized.size() ? c : noSoleScalar;
}

} // namespace DuzezorEduzu::SpanishG2P::Tables
