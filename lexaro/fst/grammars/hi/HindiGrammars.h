#pragma once
// The Hindi classify, verbalize and post grammars: the shared classes over the Hindi numbers and
// tables, Devanagari digits read like ASCII ones, and the danda kept next to the word before it.
//
// Tables of its own besides the shared ones (tab-separated):
//   number_words.tsv       0 to 99, one word each
//   scales.tsv             key (hundred, thousand, lakh, crore, arab), word
//   ordinals.tsv           number, masculine, feminine, oblique, consonant of the short written
//                          ending ('1ला') or empty
//   ordinal_suffixes.tsv   written suffix, spoken suffix, features
//   named_fractions.tsv    written fraction, numerator words (may be empty), denominator words
//   month_spellings.tsv    other spelling, month name
//   time.tsv               hour_connector, minutes, seconds, full_hour, hour_mark
#include "lexaro/fst/compiler/classes/LanguageDescription.h"
#include "lexaro/fst/grammars/LanguageGrammars.h"

#include <filesystem>

namespace lexaro::fst::grammars::hi {

compiler::classes::LanguageDescription hindiDescription(const std::filesystem::path &tables);
LanguageGrammars buildHindi(const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::hi
