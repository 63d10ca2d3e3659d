#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Spanish/SpanishG2P.h"

#include <string>
#include <string_view>

// The constant tables of the Spanish front end. The sets of single letters and phones are scalar
// strings: every member is one scalar in NFC, so a character matches when its NFC form is that
// one scalar (see soleScalar).
namespace DuzezorEduzu::SpanishG2P::Tables {

// The stress of a lower-cased word: the function words take none or secondary stress, every other
// word primary stress.
Stress wordStress(std::string_view lowered);
const CanonicalStringSet &pauseMarks();
const CanonicalStringSet &attachLeft();
const CanonicalStringSet &attachRight();
// Letter to its Spanish name; accented vowels and "ü" are not keys.
const CanonicalStringMap<std::string> &letterNames();
// Two consonant phones that open a syllable together ("p" and "\u027e", "b" and "l", ...).
bool isOnsetCluster(std::string_view first, std::string_view second);
// The symbol written for a vowel phone and a glide phone that make a falling diphthong, or empty.
std::string_view fallingDiphthong(std::string_view vowel, std::string_view glide);

inline constexpr std::u32string_view nasals = U"mn\u0272\u014b";
inline constexpr std::u32string_view vocalicPhones = U"aeiou\u025bIAWO\u026a\u028a";
inline constexpr std::u32string_view vowelLetters = U"aeiou\u00e1\u00e9\u00ed\u00f3\u00fa\u00fc";

// a to z, the accented vowels, "\u00fc" and "\u00f1"; read for every letter of every word.
inline bool isSpanishLetter(char32_t c) {
    if (c < 0x80)
        return c >= U'a' && c <= U'z';
    return c == U'\u00e1' || c == U'\u00e9' || c == U'\u00ed' || c == U'\u00f3' || c == U'\u00fa' ||
           c == U'\u00fc' || c == U'\u00f1';
}

// No scalar: what soleScalar gives for a character of several scalars.
inline constexpr char32_t noSoleScalar = 0x110000;

inline bool inScalars(std::u32string_view table, char32_t c) {
    return table.find(c) != std::u32string_view::npos;
}

// The one scalar of the character's NFC form, or noSoleScalar.
char32_t soleScalar(std::string_view character);

} // namespace DuzezorEduzu::SpanishG2P::Tables
