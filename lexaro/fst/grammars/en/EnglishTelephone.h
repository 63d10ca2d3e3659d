#pragma once
// The telephone class: vanity numbers ('1-800-FLOWERS') and numbers of digit groups with separators
// ('(555) 123-4567'), as the forward telephone rule reads them.
#include "lexaro/fst/grammars/en/EnglishNumbers.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

namespace lexaro::fst::grammars::en {

ClassGrammar telephoneClass(const EnglishNumbers &numbers);

} // namespace lexaro::fst::grammars::en
