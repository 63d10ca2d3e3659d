#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <string>
#include <string_view>

// The constant tables of the Spanish front end. The sets of single letters and phones are scalar
// strings: every member is one scalar in NFC, so a character matches when its NFC form is that
// one scalar (see soleScalar).
namespace DuzezorEduzu::SpanishG2P::Tables {

const CanonicalStringSet &unstressedWords();
const CanonicalStringSet &secondaryWords();
const CanonicalStringSet &pauseMarks();
const CanonicalStringSet &attachLeft();
const CanonicalStringSet &attachRight();
// Letter to its Spanish name; accented vowels and "ü" are not keys.
const CanonicalStringMap<std::string> &letterNames();
const CanonicalStringSet &onsetClusters();
const CanonicalStringMap<std::string> &fallingDiphthongs();

inline constexpr std::u32string_view nasals = U"mn\u0272\u014b";
inline constexpr std::u32string_view vocalicPhones = U"aeiou\u025bIAWO\u026a\u028a";
inline constexpr std::u32string_view spanishLetters =
    U"abcdefghijklmnopqrstuvwxyz\u00e1\u00e9\u00ed\u00f3\u00fa\u00fc\u00f1";
inline constexpr std::u32string_view vowelLetters = U"aeiou\u00e1\u00e9\u00ed\u00f3\u00fa\u00fc";

// No scalar: what soleScalar gives for a character of several scalars.
inline constexpr char32_t noSoleScalar = 0x110000;

inline bool inScalars(std::u32string_view table, char32_t c) {
    return table.find(c) != std::u32string_view::npos;
}

// The one scalar of the character's NFC form, or noSoleScalar.
char32_t soleScalar(std::string_view character);

} // namespace DuzezorEduzu::SpanishG2P::Tables
