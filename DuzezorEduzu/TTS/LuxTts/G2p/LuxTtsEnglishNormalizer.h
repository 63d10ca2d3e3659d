#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

// English text prepared for the LuxTTS phonemizer: typographic and full-width punctuation folded to
// ASCII, common abbreviations expanded, and numbers, money, fractions, decimals, percentages and ordinals
// spelled out. Pure functions; the expressions are compiled once, on first use, and shared by all threads.
namespace DuzezorEduzu::LuxTtsEnglishNormalizer {

// Folds, then abbreviations, then the number rewrites.
std::string normalize(std::string_view text);
// The eight number rewrites, in order, each over the output of the one before.
std::string normalizeNumbers(std::string_view text);

// Capture strings of one match: the whole match, then one entry per group ("" for a group that took
// no part).
using Transform = std::function<std::string(const std::vector<std::string> &captures)>;
// Every non-overlapping match (UTF-16 positions) replaced by the transform's result.
icu::UnicodeString replace(const icu::RegexPattern &expression, const icu::UnicodeString &text,
                           const Transform &transform);

std::string cardinalWords(std::int64_t n);
// Digits followed by an ordinal suffix; digits that do not read as a 64-bit integer come back unchanged.
std::string ordinalWords(std::string_view match);
// The last word of cardinal words turned into its ordinal.
std::string ordinalize(std::string_view words);
// The spoken form with a space on each side; 1001 to 2999 are read like years.
std::string expandNumber(std::int64_t n);
std::string expandFraction(std::int64_t numerator, std::int64_t denominator);
// The digits, dots and commas after "$".
std::string expandDollars(std::string_view amount);

} // namespace DuzezorEduzu::LuxTtsEnglishNormalizer
