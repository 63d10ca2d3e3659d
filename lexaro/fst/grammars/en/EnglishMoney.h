#pragma once
// The money class: an amount after one of the currency signs, as the forward money rule reads it.
#include "lexaro/fst/grammars/en/EnglishNumbers.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

#include <filesystem>

namespace lexaro::fst::grammars::en {

// `tables` holds currencies.tsv and money_per_units.tsv.
ClassGrammar moneyClass(const EnglishNumbers &numbers, const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::en
