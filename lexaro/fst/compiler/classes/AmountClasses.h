#pragma once
// Money and measure, built from a language description: the number agrees in gender with the
// currency or unit, which is singular after exactly one.
#include "lexaro/fst/compiler/classes/ClassPieces.h"

namespace lexaro::fst::compiler::classes {

ClassGrammar moneyClass(const LanguageDescription &language);
ClassGrammar measureClass(const LanguageDescription &language);

} // namespace lexaro::fst::compiler::classes
