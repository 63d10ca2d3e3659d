#pragma once
// The classes of languages written without blanks, built from a joined language description. Classes
// that may start with a minus sign come in two forms, since a hyphen after a Latin word or another
// class token is no sign ('COVID-19').
#include "lexaro/fst/compiler/classes/ClassPieces.h"
#include "lexaro/fst/compiler/classes/JoinedLanguage.h"

#include <optional>
#include <string>

namespace lexaro::fst::compiler::classes {

struct JoinedClass {
    ClassGrammar grammar;        // classify reads no leading sign
    std::optional<Fst> negative; // classify of the signed form, where there is one
    // Measures whose unit ends in an ASCII letter ('5 km', '3 m'), unsigned and signed: no ASCII
    // letter may follow them, or the unit would be the first letter of the next word ('3 more').
    std::optional<Fst> letterUnit, negativeLetterUnit;
};

JoinedClass joinedCardinal(const JoinedLanguage &language);
JoinedClass joinedDecimal(const JoinedLanguage &language);
JoinedClass joinedMeasure(const JoinedLanguage &language);
ClassGrammar joinedOrdinal(const JoinedLanguage &language);
ClassGrammar joinedFraction(const JoinedLanguage &language);
ClassGrammar joinedMoney(const JoinedLanguage &language);
ClassGrammar joinedTelephone(const JoinedLanguage &language);
ClassGrammar joinedRange(const JoinedLanguage &language);
ClassGrammar joinedElectronic(const JoinedLanguage &language);

// A number in three-digit groups between commas ('12,345'), written back without the commas.
Fst joinedGroupedDigits();
// Digit strings without a leading zero, read by `language.integer`.
Fst joinedPlainInteger(const JoinedLanguage &language);
// `from` to `to` as digits, with a leading zero below ten where `leadingZero` allows it.
Fst joinedNumbersBetween(int from, int to, bool leadingZero);
// What `grammar` writes for `written` on its cheapest path; fails when it does not read it.
std::string spokenBy(const Fst &grammar, const std::string &written);
// Any digit run read digit by digit from a digit table, without blanks.
Fst joinedSpelled(const std::filesystem::path &digitTable);

} // namespace lexaro::fst::compiler::classes
