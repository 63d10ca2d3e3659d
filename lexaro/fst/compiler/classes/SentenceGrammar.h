#pragma once
// A language's classify and verbalize grammars from its classes: class tokens are found inside
// sentences (a class token may span blanks), ASCII punctuation at a token's edges becomes a name
// token of its own, digit runs inside words are read as cardinals, and every other run of
// non-blank text is a name token as written.
#include "lexaro/fst/compiler/classes/ClassPieces.h"

#include <string_view>
#include <utility>
#include <vector>

namespace lexaro::fst::compiler::classes {

// Token costs of the sentence grammars: a name token costs one and every class less, so a span is read
// as few tokens as possible, ties going to the cheaper class.
namespace tokenCost {
inline constexpr float kName = 1.0f;
inline constexpr float kMoney = 0.905f, kMeasure = 0.91f, kDate = 0.915f, kTime = 0.92f, kFraction = 0.925f,
                       kElectronic = 0.93f, kRange = 0.935f, kTelephone = 0.94f, kOrdinal = 0.945f,
                       kDecimal = 0.95f, kCardinal = 0.955f;
} // namespace tokenCost

struct SentenceGrammar {
    Fst classify;
    Fst verbalize;
};

// `classes` with their token costs, all below one (a name token's cost): a span is read as few
// tokens as possible, ties going to the cheaper class. `cardinal` reads the digit runs inside words.
// `openingClasses` stand only at the start of the text or after a punctuation mark (and blanks).
// `extraMarks` (UTF-8 characters) may also stand as marks of their own after any token; glued to a
// word they stay part of it.
SentenceGrammar sentenceGrammar(const std::vector<std::pair<ClassGrammar, float>> &classes,
                                const ClassGrammar &cardinal, float cardinalCost,
                                const std::vector<std::pair<ClassGrammar, float>> &openingClasses = {},
                                std::string_view extraMarks = {});

// Builds every class from the description with the shared costs.
SentenceGrammar languageGrammar(const LanguageDescription &language);

} // namespace lexaro::fst::compiler::classes
