#pragma once
// Cardinal, ordinal, decimal and fraction, built from a language description.
#include "lexaro/fst/compiler/classes/ClassPieces.h"

namespace lexaro::fst::compiler::classes {

// Any digit run becomes a cardinal: read by the integer grammar where it can, else digit by digit, so
// no digit outlives the grammars.
ClassGrammar cardinalClass(const LanguageDescription &language);
ClassGrammar ordinalClass(const LanguageDescription &language);
ClassGrammar decimalClass(const LanguageDescription &language);
ClassGrammar fractionClass(const LanguageDescription &language);

// A leading minus sign as the `negative` field, and that field spoken with the "minus" word.
Fst negativeSign();
Fst negativeReader(const WordTable &words);

// The digits after a decimal mark: leading zeros one by one, then up to three digits as a number;
// longer parts digit by digit. All of them one by one where the language reads them so.
Fst fractionalWords(const LanguageDescription &language);

} // namespace lexaro::fst::compiler::classes
