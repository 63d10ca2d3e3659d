#pragma once
// What decides a German ordinal's ending: the article or preposition before it ("am dritten",
// "der dritte"), read with the ordinal, and the capitalised word after it, without which "3." is a
// number ending a sentence. Such class tokens write the words around them as name tokens themselves.
#include "lexaro/fst/compiler/Combinators.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lexaro::fst::grammars::de {

// The table's words grouped by the ending they ask for ("te" or "ten"), each also capitalised as at
// the start of a sentence, as name tokens a little cheaper than plain ones so the context reading wins.
// "der" asks for -te, "in der" (a dative) for -ten.
std::map<std::string, compiler::Fst> contextWordTokens(const std::filesystem::path &tables);

// `stem` writes ordinals ending in "te"; the result ends them in `ending` ("te", "ten", "ter").
compiler::Fst withOrdinalEnding(const compiler::Fst &stem, const std::string &ending);

// `tokens { name: "…" } ` around what `text` writes, costing what a name token costs.
compiler::Fst contextNameToken(const compiler::Fst &text);
// Blanks, then a word starting with a capital letter up to the next blank, digit or ASCII punctuation.
compiler::Fst followingCapitalisedWord();

} // namespace lexaro::fst::grammars::de
