#pragma once
// Classify and verbalize grammars of a language written without blanks between words. A class token
// may start and end anywhere, next to ideographs or kana; what is not a class is a name token: a run
// of ASCII text, or a run of other characters, so an address or a Latin word is never swallowed by
// the ideographs around it. Each run of blanks is a token holding one space, which the empty joiner
// keeps. Full-width digits are read as ASCII ones.
#include "lexaro/fst/compiler/classes/JoinedLanguage.h"
#include "lexaro/fst/compiler/classes/SentenceGrammar.h"

namespace lexaro::fst::compiler::classes {

SentenceGrammar joinedLanguageGrammar(const JoinedLanguage &language);

} // namespace lexaro::fst::compiler::classes
