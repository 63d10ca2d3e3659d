#pragma once
// Pieces shared by the English class grammars: the two sides of a tag field, digit classes and blanks.
#include "lexaro/fst/compiler/Combinators.h"

#include <string_view>

namespace lexaro::fst::grammars::en {

// One class: what classify writes for a span, and what verbalize speaks for its rendering.
struct ClassGrammar {
    compiler::Fst classify;
    compiler::Fst verbalize;
};

// Classify side: `name { `, `} ` and `name: "value" `.
compiler::Fst tagOpen(std::string_view name);
compiler::Fst tagClose();
compiler::Fst tagValue(std::string_view name, const compiler::Fst &value);
// Verbalize side, the driver's rendering: ` name { `, ` } ` and `name: "value" `; each value spoken
// is followed by a blank, which the driver's joining collapses.
compiler::Fst readOpen(std::string_view name);
compiler::Fst readClose();
compiler::Fst readValue(std::string_view name, const compiler::Fst &speech);
// Any value, given back.
compiler::Fst copyValue();
// A whole token of class `name`: `tokens { name { fields } } ` on the classify side and the
// rendering of it on the verbalize side.
compiler::Fst classToken(std::string_view name, const compiler::Fst &fields);
compiler::Fst classReader(std::string_view name, const compiler::Fst &fields);

compiler::Fst anyDigit();
compiler::Fst nonZeroDigit();
// Exactly `count` digits.
compiler::Fst digitRun(int count);
// Blanks between the parts of one class token (the rule trims them), read and dropped.
compiler::Fst blanks();
compiler::Fst optionalBlanks();
// Reads `word` in any ASCII letter case and writes it in lower case.
compiler::Fst anyCaseWord(std::string_view word);

// What a class speaks for a span: its classify output as the driver renders it, through its
// verbalizer, blanks squeezed and trimmed. Other classes read a class's spans with it.
compiler::Fst spokenForm(const ClassGrammar &grammar);
// Runs of blanks to one, none at either end.
compiler::Fst squeezeBlanks();
// Letters any case, written in lower case or in capitals.
compiler::Fst lowerLetter();
compiler::Fst upperLetter();
// Reads `word` in any ASCII letter case and writes it in capitals.
compiler::Fst anyCaseWordInCapitals(std::string_view word);

} // namespace lexaro::fst::grammars::en
