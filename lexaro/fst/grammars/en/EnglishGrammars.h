#pragma once
// The English classify, verbalize and post grammars.
//
// Tag schema (classify writes the fields in this order, which is the order verbalize reads):
//   cardinal { negative: "true"? integer: "<words>" }
//   ordinal  { integer: "<ordinal words>" } or { integer: "<words>" suffix: "<written suffix>" }
//   decimal  { negative? integer_part? fractional_part? quantity? }      fractional_part: digit words
//   fraction { integer_part? numerator: "<words>" denominator: "<words>" }  ('a' 'half', 'five' 'over one')
//   money    { integer_part? fractional_part? quantity? currency_maj  fractional_part currency_min? units? }
//            a fractional_part before currency_maj is read after "point"; after it, with currency_min,
//            it holds the cents; units holds the per-unit word ('hour')
//   measure  { cardinal { negative? integer } | decimal { negative? integer_part fractional_part }
//              units: "<unit words>" }                                 units may hold "… per <unit>"
//   date     { month day year? field_order? } | { day month year? } | { day year } | { year era? }
//            the first spoken "month day year"; field_order: "year month day" marks a year-first date,
//            which the driver's orderings bring to the spoken order; the second "the day of month
//            year"; the third a quarter, "the first quarter of year"; a comma before the year goes with
//            the field before it ("fifth,")
//   time     { hours minutes? seconds? suffix? zone? }   minutes "o'clock", "oh five"; seconds after "and"
//   telephone { country_code: "plus"? number_part: "<groups>" }
//   electronic { protocol? username? domain? path? }      username is followed by "at"
//   range: "<left> to <right>" (or "plus", "x", " - ") directly in the token: both sides spoken
//   name: "<spoken form>" for an abbreviation of the whitelist ('Dr.' gives "doctor")
//   name: "<text as written>" for everything else
// Every value already holds the spoken words; verbalize adds only "minus", "point", "and", "per",
// "the", "of" and "at".
#include "lexaro/fst/grammars/LanguageGrammars.h"

#include <filesystem>

namespace lexaro::fst::grammars::en {

// `tables` is the folder of the English word tables.
LanguageGrammars buildEnglish(const std::filesystem::path &tables);

} // namespace lexaro::fst::grammars::en
