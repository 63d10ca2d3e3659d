#pragma once
// What a language written without blanks between words (Mandarin, Japanese) brings to the joined
// class grammars. Every value already holds the finished speech, counters included, and verbalize
// joins the spoken pieces without blanks; blanks of the text survive as blank name tokens.
//
// Tag schema (classify writes the fields in the order the text has them, which is the order verbalize
// reads, so the first rendering is accepted; where the speech wants another order verbalize keeps
// the few possible words of the earlier field in mind):
//   cardinal   { negative: "true"? integer }                  "minus" word before
//   ordinal    { integer }                                    prefix or counter included
//   decimal    { negative: "true"? integer_part fractional_part? }   "decimal_point" word between
//   fraction   { numerator denominator }                      denominator "fraction_over" numerator
//                                                             (either order for a numerator above 99)
//   money      { currency_maj integer_part fractional_part? } or the amount before currency_maj
//   measure    { cardinal { … } | decimal { … } units }        units said before the number where the
//                                                             table places them there
//   date       { year? month? day? }                          each with its counter
//   time       { hours minutes? seconds? }                    each with its counter
//   telephone  { country_code? number_part }                  "telephone_joiner" between groups
//   electronic { username domain } | { domain }               "@" symbol word between
//   range: "<left><range_connector><right>"
//
// Tables in `tables` (tab-separated):
//   digits.tsv            digit, word                (decimals, electronic addresses)
//   telephone_digits.tsv  digit, word
//   symbols.tsv           symbol, word               (electronic addresses; "@" required)
//   units.tsv             symbol, word, place ("before" or "after" the number)
//   currencies.tsv        sign, word, place, amount form ("" or a key of `amountForms`)
//   ordinals.tsv          written mark, spoken mark, place ("before" or "after" the number)
//   words.tsv             key, value: minus, decimal_point, fraction_over, range_connector,
//                         telephone_joiner, plus
#include "lexaro/fst/compiler/Combinators.h"
#include "lexaro/fst/compiler/classes/ClassPieces.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lexaro::fst::compiler::classes {

struct JoinedLanguage {
    // Any run of ASCII digits, with leading zeros or in three-digit groups between commas, to words;
    // runs beyond the language's bound are read digit by digit.
    Fst integer;
    // Whether a decimal drops its trailing zeros ("2.0" says the integer alone).
    bool dropTrailingZeros = false;
    // Integer forms before a currency word whose reading changes the number's end.
    std::map<std::string, Fst> amountForms;
    // Date and time are the language's own: their counters change the numbers they count.
    ClassGrammar date;
    ClassGrammar time;
    std::filesystem::path tables;
};

} // namespace lexaro::fst::compiler::classes
