#pragma once
// The time class: clock times with colons, hours with a day half, zones, as the forward time rule
// reads them ('5:30 pm est' "five thirty PM EST", '5:00' "five o'clock").
#include "lexaro/fst/grammars/en/EnglishNumbers.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

namespace lexaro::fst::grammars::en {

ClassGrammar timeClass(const EnglishNumbers &numbers);

} // namespace lexaro::fst::grammars::en
