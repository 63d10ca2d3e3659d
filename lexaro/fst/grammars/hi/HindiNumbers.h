#pragma once
// Hindi numbers: the words for 0 to 99 are one table, since they are not built from parts; above
// them come सौ, हज़ार, लाख, करोड़ and अरब (Indian scale, up to 10^11).
#include "lexaro/fst/compiler/Combinators.h"

#include <filesystem>
#include <map>
#include <string>

namespace lexaro::fst::grammars::hi {

class HindiNumbers {
public:
    explicit HindiNumbers(const std::filesystem::path &tables);

    const std::string &below100(int n) const;
    const std::string &scale(const std::string &key) const;

    // Digit strings without leading zeros (and "0") below 10^11, to words.
    compiler::Fst cardinal() const;
    // Four-digit years: 1100 to 1999 in hundreds ('1947' उन्नीस सौ सैंतालीस), the others as cardinals.
    compiler::Fst year() const;
    // Indian grouping ('1,00,000', '12,34,567'), written back as bare digits.
    static compiler::Fst indianGrouping();

private:
    compiler::Fst twoDigits(bool zeroSaysNothing) const;
    std::map<int, std::string> words_;
    std::map<std::string, std::string> scales_;
    std::filesystem::path tables_;
};

} // namespace lexaro::fst::grammars::hi
