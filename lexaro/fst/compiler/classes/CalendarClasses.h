#pragma once
// Date (the day first) and time of day, built from a language description.
#include "lexaro/fst/compiler/classes/ClassPieces.h"

namespace lexaro::fst::compiler::classes {

ClassGrammar dateClass(const LanguageDescription &language);
ClassGrammar timeClass(const LanguageDescription &language);

} // namespace lexaro::fst::compiler::classes
