#pragma once
// The English number words as machines over digit strings. Each reads ASCII digits (leading zeros
// allowed, as the rules read them) and writes lower-case words separated by single blanks, within
// the same bounds as the rules: below 2x10^21 for the "and" form, the signed 64-bit range otherwise.
#include "lexaro/fst/compiler/Combinators.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lexaro::fst::grammars::en {

struct EnglishNumbers {
    // `tables` holds number_words.tsv, tens_words.tsv and ordinal_words.tsv.
    explicit EnglishNumbers(const std::filesystem::path &tables);

    compiler::Fst andWords;              // "and" after "hundred" in the last group; below 2x10^21
    compiler::Fst words;                 // no "and"; up to the largest signed 64-bit value
    compiler::Fst andWords64;            // the "and" form, up to the largest signed 64-bit value
    compiler::Fst amountWords;           // money amounts: "one thousand and five"; signed 64-bit range
    compiler::Fst ordinalWords;          // the words above with the last word made ordinal
    compiler::Fst spelled;               // one digit word per digit
    compiler::Fst int64Digits;           // acceptor: the digit strings that fit the signed 64-bit range
    compiler::Fst commaDigits;           // digits with commas between them, written without the commas
    compiler::Fst isOne;                 // acceptor: digit strings whose value is 1
    compiler::Fst notOne;                // acceptor: digit strings whose value is not 1
    std::vector<std::string> digitWords; // "zero" to "nine"
};

// Acceptor: digit strings without leading zeros from 1 up to `max` (digits, no leading zero).
compiler::Fst digitsUpTo(std::string_view max);

} // namespace lexaro::fst::grammars::en
