#pragma once
// The measure class: a number with a unit, as the forward measure rule reads it ('5 km', '2.5-inch',
// '10x20 m2', '5 mg/kg').
#include "lexaro/fst/grammars/en/EnglishNumbers.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

#include <filesystem>

namespace lexaro::fst::grammars::en {

// `tables` holds units.tsv and dimension_units.tsv.
ClassGrammar measureClass(const EnglishNumbers &numbers, const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::en
