#pragma once
#include "DuzezorEduzu/TTS/Shared/TtsPattern.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu::EnglishTextNormalizer {

// The grammar normaliser's answer for a text: nothing when it has none.
using GrammarPass = std::function<std::optional<std::string>(const std::string &text)>;

// Roman-numeral list markers spelled out, then the English grammar normaliser; when that gives
// nothing or the text back unchanged (canonically equivalent counts as unchanged), the
// fallback passes of spellNumericForms. Never fails.
std::string normalizeForFrontend(std::string_view text);
// The same with another grammar pass in place of lexaro's English grammars.
std::string normalizeForFrontend(std::string_view text, const GrammarPass &grammar);

// lexaro's English grammar normaliser: nemo_tn_fst(text, "en").
std::optional<std::string> englishGrammarPass(const std::string &text);

// Spells "(iv)" and enumerators such as "ii." at a line start or after punctuation; a single
// candidate only when it is self-evident (lower case, "i" or two letters not all "x").
std::string spellRomanEnumerators(std::string_view text);
// The numerals of the text that would count as candidates, duplicates included.
std::vector<std::string> romanEnumeratorMatches(std::string_view text);
bool isSelfEvidentEnumerator(std::string_view numeral);

// The seven fallback passes: a.m./p.m. times, decades, decimals, ordinals, digit strings with a
// leading zero, years and plain numbers.
std::string spellNumericForms(std::string_view text);

// A match's captured texts: index 0 the whole match, then each group ("" for one that took no part).
using Captures = std::vector<std::string>;
// Replaces each match of `pattern` by what `transform` returns for it, leaving it where the
// transform returns nothing. Matches are found on the unchanged text and replaced last first.
icu::UnicodeString apply(const TtsPattern &pattern, const icu::UnicodeString &text,
                         const std::function<std::optional<std::string>(const Captures &)> &transform);

// Any character with the Unicode numeric property.
bool containsDigit(std::string_view text);

// The plain-number pattern of the last pass.
const TtsPattern &cardinalRegex();

} // namespace DuzezorEduzu::EnglishTextNormalizer
