#pragma once
// What a language brings to the shared class grammars. The class builders next to this file hold no
// language facts: every word they speak comes from here or from the language's tables.
//
// Tag schema of every language but English (classify writes the fields in this order, which is the
// order verbalize reads, so the first rendering is accepted). Every value already holds spoken words.
//   cardinal   { negative: "true"? integer: "<words>" }                 "minus" word before
//   ordinal    { integer: "<ordinal words>" }
//   decimal    { negative: "true"? integer_part fractional_part }        "decimal_point" word between
//   fraction   { numerator denominator }                                 denominator holds its own
//                                                                        "fraction_over" word if any
//   money      { integer_part currency_maj (fractional_part currency_min?)? morphosyntactic_features }
//              or { fractional_part currency_min morphosyntactic_features }
//              "money_connector" word before a fractional_part that follows currency_maj
//   measure    { cardinal { integer } | decimal { integer_part fractional_part } units
//                morphosyntactic_features }
//   date       { day month year? }                                       "date_connector" word between
//   time       { hours minutes? }          "minutes_connector" before minutes, "full_hour" without them
//   telephone  { country_code? number_part }                             groups joined by ", "
//   electronic { username domain } | { domain }                          "@" symbol word between
//   range: "<left> <range_connector> <right>"                            directly in the token
//   name: "<text as written>"                                            everything else
// morphosyntactic_features holds the gender and number the amount agreed with ("feminine plural");
// verbalize reads it and speaks nothing for it.
//
// Tables in `tables` (tab-separated, one row a line):
//   currencies.tsv  sign, code, singular, plural, gender (m/f), minor singular, minor plural, minor gender
//   units.tsv       symbol, singular, plural, gender
//   months.tsv      number (1-12), name
//   digits.tsv      digit, word
//   symbols.tsv     symbol, word                       (electronic addresses)
//   fractions.tsv   denominator, singular, plural
//   telephone.tsv   key, value: plus, grouping ("as_written" or "pairs")
//   time.tsv        key, value: hour_singular, hour_plural, hour_mark, minutes_connector, full_hour
//   words.tsv       key, value: minus, decimal_point, money_connector, minor_after_major (yes/no),
//                   first_day (the day 1 of a date),
//                   date_connector, range_connector, fraction_over
#include "lexaro/fst/compiler/Combinators.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lexaro::fst::compiler::classes {

struct LanguageDescription {
    // The integer grammar: digit strings without leading zeros (and "0"), below the cardinal bound,
    // to words. Longer runs are read digit by digit by the classes.
    Fst cardinal;          // said alone
    Fst cardinalMasculine; // before a masculine noun
    Fst cardinalFeminine;  // before a feminine noun
    // The ordinal rule: written ordinals to words.
    Fst ordinal;
    // Written days of month beyond the plain number ('1er'), if the language has them.
    std::optional<Fst> dayOrdinal;
    // Between three-digit groups, and the decimal mark.
    std::vector<std::string> groupSeparators;
    std::string decimalSeparator;
    // Written integers in a grouping of the language's own ('1,00,000'), to bare digits.
    std::optional<Fst> otherGrouping;
    // The digits after the decimal mark, where the language reads them its own way (one by one);
    // otherwise short runs are read as a number.
    std::optional<Fst> fractionalDigits;
    std::filesystem::path tables;
};

} // namespace lexaro::fst::compiler::classes
