#pragma once
// The Hindi classes whose shape the shared ones do not cover: ordinals that carry their gender,
// named fractions, dates with years in hundreds, times with बजकर and बजे, and telephone numbers
// in the Indian groupings.
#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/grammars/hi/HindiNumbers.h"

namespace lexaro::fst::grammars::hi {

using compiler::classes::ClassGrammar;

// '5वाँ' पाँचवाँ, '5वीं' पाँचवीं, '1ला' पहला; the gender goes into morphosyntactic_features.
ClassGrammar hindiOrdinal(const compiler::Fst &cardinal, const std::filesystem::path &tables);
// '1/2' आधा, '3/4' तीन चौथाई, any other 'a/b' as "a बटा b".
ClassGrammar hindiFraction(const compiler::Fst &cardinal, const std::filesystem::path &tables);
// '15/08/1947' and '15 अगस्त 1947', the day first.
ClassGrammar hindiDate(const HindiNumbers &numbers, const compiler::Fst &cardinal,
                       const std::filesystem::path &tables);
// '10:30' दस बजकर तीस मिनट, '7:00' सात बजे.
ClassGrammar hindiTime(const compiler::Fst &cardinal, const std::filesystem::path &tables);
// Amounts counted in a scale word, the currency spoken after it: '₹5 लाख' पाँच लाख रुपये, '₹1.5 करोड़',
// '5 लाख रुपये'. Tagged like the shared money class, so its reader speaks them.
compiler::Fst hindiScaledMoney(const compiler::classes::LanguageDescription &language,
                               const HindiNumbers &numbers);
// Groups read digit by digit and joined by ", ": three or more groups, two groups of five digits
// (a mobile number), an area code and a number, or a country code with the number after it.
ClassGrammar hindiTelephone(const compiler::classes::LanguageDescription &language);

} // namespace lexaro::fst::grammars::hi
