#pragma once
// German ordinals: a number with a full stop before a capitalised word. After "am", "vom", "zum",
// "im", "beim" (and "den", "dem", "des") it ends in -ten, after "der", "die", "das" in -te; with no
// such word it is read only at the start of the text or after a punctuation mark, ending in -te, so
// a sentence that ends in a number stays a number.
#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/grammars/de/GermanNumbers.h"

namespace lexaro::fst::grammars::de {

struct GermanOrdinalClasses {
    compiler::classes::ClassGrammar afterContext; // a class anywhere
    compiler::classes::ClassGrammar opening;      // an opening class
};

GermanOrdinalClasses germanOrdinalClasses(const compiler::classes::LanguageDescription &language,
                                          const compiler::Fst &stem);

} // namespace lexaro::fst::grammars::de
