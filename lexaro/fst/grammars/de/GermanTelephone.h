#pragma once
// German telephone numbers: a country code ('+49') or a first group with the trunk zero ('030'),
// then groups as written, each read digit by digit, joined by ", ".
#include "lexaro/fst/compiler/classes/ClassPieces.h"

namespace lexaro::fst::grammars::de {

compiler::classes::ClassGrammar germanTelephoneClass(const compiler::classes::LanguageDescription &language);

} // namespace lexaro::fst::grammars::de
