#pragma once
// The cardinal, ordinal, decimal and fraction classes: the written forms their forward rules read,
// tagged with the words those rules speak.
#include "lexaro/fst/grammars/en/EnglishNumbers.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

namespace lexaro::fst::grammars::en {

ClassGrammar cardinalClass(const EnglishNumbers &numbers);
ClassGrammar ordinalClass(const EnglishNumbers &numbers);
ClassGrammar decimalClass(const EnglishNumbers &numbers);
ClassGrammar fractionClass(const EnglishNumbers &numbers);

} // namespace lexaro::fst::grammars::en
