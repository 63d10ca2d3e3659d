#pragma once
// German dates and times. A date's day is an ordinal: "dritter Mai" alone, "am dritten Mai" after a
// preposition, "der dritte Mai" after an article. A time is said with "Uhr" after the hours
// ('14:30' vierzehn Uhr dreißig, '1:00 Uhr' ein Uhr).
#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/grammars/de/GermanNumbers.h"

namespace lexaro::fst::grammars::de {

compiler::classes::ClassGrammar germanDateClass(const compiler::classes::LanguageDescription &language,
                                                const GermanNumbers &numbers, const compiler::Fst &stem);
compiler::classes::ClassGrammar germanTimeClass(const compiler::classes::LanguageDescription &language);

} // namespace lexaro::fst::grammars::de
