#pragma once
// A language's classify and verbalize grammars from its classes: class tokens are found inside
// sentences (a class token may span blanks), ASCII punctuation at a token's edges becomes a name
// token of its own, digit runs inside words are read as cardinals, and every other run of
// non-blank text is a name token as written.
#include "lexaro/fst/compiler/classes/ClassPieces.h"

#include <utility>
#include <vector>

namespace lexaro::fst::compiler::classes {

struct SentenceGrammar {
    Fst classify;
    Fst verbalize;
};

// `classes` with their token costs, all below one (a name token's cost): a span is read as few
// tokens as possible, ties going to the cheaper class. `cardinal` reads the digit runs inside words.
SentenceGrammar sentenceGrammar(const std::vector<std::pair<ClassGrammar, float>> &classes,
                                const ClassGrammar &cardinal, float cardinalCost);

// Builds every class from the description with the shared costs.
SentenceGrammar languageGrammar(const LanguageDescription &language);

} // namespace lexaro::fst::compiler::classes
