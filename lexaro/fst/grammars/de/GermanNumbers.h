#pragma once
// German number words: a number below a million is one word ("zweitausendvierundzwanzig"), the long
// scale above it (Million, Milliarde, Billion) is written apart, up to 10^15.
#include "lexaro/fst/compiler/Combinators.h"

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace lexaro::fst::grammars::de {

class GermanNumbers {
public:
    explicit GermanNumbers(const std::filesystem::path &tables);

    // Digit strings without leading zeros (and "0") to words, said alone ("eins"), before a masculine
    // or neuter noun ("ein") and before a feminine one ("eine"); only a lone one changes.
    compiler::Fst cardinal() const;
    compiler::Fst cardinalMasculine() const;
    compiler::Fst cardinalFeminine() const;
    // 1 to 999 999 to the ordinal stem ending in "te" ("dritte", "zwanzigste", "hundertste"); the
    // callers change that ending to the one the context asks for.
    compiler::Fst ordinalStem() const;
    // Four-digit years: 1100 to 1999 in hundreds ("neunzehnhundertneunzig"), the others as numbers.
    compiler::Fst year() const;

    // The words of 0 to 999 999, for tables built from them.
    std::string words(int n) const;
    std::string ordinalWords(int n) const;

private:
    const std::string &of(int n) const;
    // `joined` ends a final one as "ein", as it is before "tausend" or "und".
    std::string belowHundred(int n, bool joined) const;
    std::string group(int n, bool joined) const;
    std::string thousands(int n) const;
    std::string withOrdinalEnding(const std::string &words) const;
    std::string withoutLeadingOne(const std::string &words) const;

    std::map<int, std::string> words_;
    std::vector<std::pair<std::string, std::string>> ordinalEndings_;
    std::string regularEnding_, oneMasculine_, oneFeminine_, and_;
    std::vector<std::vector<std::string>> scales_;
};

} // namespace lexaro::fst::grammars::de
