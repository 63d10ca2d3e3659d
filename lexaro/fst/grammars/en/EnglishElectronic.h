#pragma once
// The electronic class: slash words, IPv4 addresses, e-mail addresses, URLs and bare domains, as the
// forward electronic rule reads them ('john.smith@example.com' "john dot smith at example dot com").
// Label characters are ASCII: letters, digits, "&+-_~" spoken, other ASCII marks dropped as the rule
// drops them; a label holding other characters is left as written.
#include "lexaro/fst/grammars/en/EnglishNumbers.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

namespace lexaro::fst::grammars::en {

ClassGrammar electronicClass(const EnglishNumbers &numbers);

} // namespace lexaro::fst::grammars::en
