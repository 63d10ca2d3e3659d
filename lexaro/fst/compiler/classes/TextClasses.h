#pragma once
// Telephone numbers, electronic addresses and ranges, built from a language description.
#include "lexaro/fst/compiler/classes/ClassPieces.h"

namespace lexaro::fst::compiler::classes {

ClassGrammar telephoneClass(const LanguageDescription &language);
ClassGrammar electronicClass(const LanguageDescription &language);
// `sides` speaks each side of a range ('5' in '5-10').
ClassGrammar rangeClass(const LanguageDescription &language, const Fst &sides);

} // namespace lexaro::fst::compiler::classes
