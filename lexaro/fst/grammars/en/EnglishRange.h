#pragma once
// The range class: "mid-" with a date, sums and products of cardinals, and two sides joined by a dash
// ('5-10 kg' "five to ten kilograms", '1990-1995', '1-5' "one - five"), as the forward range rule
// reads them. Its token holds the spoken range in one field: `range: "<left> to <right>"`.
#include "lexaro/fst/grammars/en/EnglishNumbers.h"
#include "lexaro/fst/grammars/en/EnglishTags.h"

namespace lexaro::fst::grammars::en {

// The classes whose spans a range joins.
struct RangeSideClasses {
    const ClassGrammar &cardinal;
    const ClassGrammar &money;
    const ClassGrammar &measure;
    const ClassGrammar &date;
    const ClassGrammar &time;
};

ClassGrammar rangeClass(const EnglishNumbers &numbers, const RangeSideClasses &sides);

} // namespace lexaro::fst::grammars::en
