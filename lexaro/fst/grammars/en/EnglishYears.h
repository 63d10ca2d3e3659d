#pragma once
// Years as the date rule speaks them: '1995' "nineteen ninety five", '2005' "two thousand five",
// '1900' "nineteen hundred", '2000' "two thousand", '905' "nine oh five".
#include "lexaro/fst/grammars/en/EnglishNumbers.h"

namespace lexaro::fst::grammars::en {

// Digit strings, leading zeros allowed, whose value fits 32 unsigned bits.
compiler::Fst yearWords(const EnglishNumbers &numbers);

} // namespace lexaro::fst::grammars::en
