#pragma once
// The date class: decades, dates with a month name, numeric dates, quarters, eras and bare years, as
// the forward date rule reads them ('January 5, 2020' "january fifth, twenty twenty").
#include "lexaro/fst/grammars/en/EnglishNumbers.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

namespace lexaro::fst::grammars::en {

ClassGrammar dateClass(const EnglishNumbers &numbers);

} // namespace lexaro::fst::grammars::en
